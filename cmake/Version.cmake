# The one version number of every program, plug-in and package: the
# project's version from project() in CMakeLists.txt.
#
# Code gets it as the string CBFCONV_VERSION by linking cbfconv_version;
# Windows files get a VERSIONINFO resource from cbf_version_info().
add_library(cbfconv_version INTERFACE)
target_compile_definitions(cbfconv_version INTERFACE CBFCONV_VERSION="${PROJECT_VERSION}")

# cbf_version_info(TARGET DESCRIPTION text [LANGUAGE hex4])
# Adds a VERSIONINFO resource to a Windows program or DLL: file and product
# version from the project, the file's name, and DESCRIPTION. LANGUAGE is
# the resource's language id (default 0409, English; 0411 is Japanese).
function(cbf_version_info target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DESCRIPTION;LANGUAGE" "" ${ARGN})
  if(NOT ARG_LANGUAGE)
    set(ARG_LANGUAGE 0409)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(CBF_FILE_TYPE VFT_APP)
  else()
    set(CBF_FILE_TYPE VFT_DLL)
  endif()
  get_target_property(prefix ${target} PREFIX)
  get_target_property(suffix ${target} SUFFIX)
  if(NOT prefix)
    set(prefix "")
  endif()
  if(NOT suffix)
    if(type STREQUAL "EXECUTABLE")
      set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
    else()
      set(suffix ${CMAKE_SHARED_MODULE_SUFFIX})
    endif()
  endif()
  set(CBF_FILE_NAME "${prefix}${target}${suffix}")
  set(CBF_INTERNAL_NAME ${target})
  set(CBF_DESCRIPTION ${ARG_DESCRIPTION})
  set(CBF_LANGUAGE ${ARG_LANGUAGE})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_info.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
