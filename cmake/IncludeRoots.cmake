# Includes name their folder: "platform/files.h", "tools/cli_tool.h". A
# target sees a folder only when it links the library that owns it, so the
# include folder of each library holds that one folder and nothing else:
# build/.../include-roots/FOLDER/FOLDER, a link to the folder in the source
# tree. Adding the source tree's top folder instead would open every folder,
# the library's internal headers among them, to every target.
#
# The library's public API is a real folder, cbf/include/cbf/ (cbf/CMakeLists.txt).

# cbf_include_root(FOLDER VARIABLE): sets VARIABLE to the include folder that
# holds FOLDER alone, under its last name: "cbf/endian" is included as
# "endian/le.h".
function(cbf_include_root folder variable)
  get_filename_component(name ${folder} NAME)
  string(REPLACE "/" "_" key ${folder})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${key})
  if(NOT EXISTS ${root}/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${name} SYMBOLIC)
  endif()
  set(${variable} ${root} PARENT_SCOPE)
endfunction()

# cbf_include_folder(TARGET PUBLIC|PRIVATE|INTERFACE FOLDER): TARGET (and,
# unless PRIVATE, whatever links it) includes the headers of FOLDER as
# "FOLDER/name.h".
function(cbf_include_folder target scope folder)
  cbf_include_root(${folder} root)
  target_include_directories(${target} ${scope} ${root})
endfunction()
