# The DLLs that other people's programs load (picfilter.spi/.sph,
# cbfwic.dll) come from a build of their own inside each cross build: the
# same sources with the toolchain's win32 thread model
# (CBF_DLL_TOOLCHAIN_FILE), while the programs and tests keep the posix
# model that GoogleTest needs, and without exceptions (CMakeLists.txt). A
# host may load and unload a DLL many thousands of times; the posix model's
# static runtime keeps a thread-local-storage slot each time, and the
# exception support (the 32-bit unwinder's lock) a kernel object.
#
# The DLL build lives in BUILD/dlls and copies each DLL where the cross
# build's own target would be (BUILD/plugin/picfilter.spi, BUILD/wic/cbfwic.dll).
# In the cross build, each DLL is an imported target of the same name, so
# that tests, $<TARGET_FILE:...> and installation use the shipped file.
#
#   cbf_dll_output(TARGET)   in the DLL build: TARGET's file is copied to the
#                            cross build's folder of the same source folder
#   cbf_dll_from_dll_build(TARGET FILE_NAME)
#                            in the cross build: TARGET is the DLL build's
#                            FILE_NAME in this folder
#   cbf_add_dll_build()      in the cross build, after every
#                            cbf_dll_from_dll_build: the DLL build itself

# Linked in the DLL build's own folder and copied: the linker derives a
# DLL's preferred load address from the name it writes, which must not
# depend on where the tree is (scripts/check-reproducible.sh).
function(cbf_dll_output target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${CBF_DLL_OUTPUT_DIR}/${folder}/)
endfunction()

function(cbf_dll_from_dll_build target file_name)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${file_name})
  add_library(${target} MODULE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${file})
  add_dependencies(${target} cbf_dlls)
  set_property(GLOBAL APPEND PROPERTY CBF_DLL_FILES ${file})
endfunction()

function(cbf_add_dll_build)
  include(ExternalProject)
  get_property(files GLOBAL PROPERTY CBF_DLL_FILES)
  # The cross build's settings, so that both builds compile and link alike
  # (scripts/package.sh sets flags for reproducible files).
  set(settings CMAKE_BUILD_TYPE CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_RC_FLAGS
               CMAKE_MODULE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS)
  set(cache_args -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${CBF_DLL_TOOLCHAIN_FILE}
                 -DCBF_DLL_BUILD:BOOL=ON -DCBF_DLL_OUTPUT_DIR:PATH=${CMAKE_BINARY_DIR})
  foreach(setting ${settings})
    list(APPEND cache_args -D${setting}:STRING=${${setting}})
  endforeach()
  # Built every time the cross build is: its own build tool then finds
  # what changed.
  ExternalProject_Add(cbf_dlls
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/dlls
    PREFIX ${CMAKE_BINARY_DIR}/dlls/external
    CMAKE_CACHE_ARGS ${cache_args}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${files}
    INSTALL_COMMAND "")
endfunction()
