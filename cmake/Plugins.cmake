# Plug-ins: the resource build step and a function that builds one plug-in shared library.

# The host checks plug-ins against its own version; the project's version is the one place it is
# kept, handed to the loader's sources here.
target_compile_definitions(bw_pluginhost PRIVATE BW_HOST_FILE_VERSION="${PROJECT_VERSION}")

# bwres writes a plug-in's string table entries and raw-data resources into a C source whose
# array lands in the ELF section that the host reads from the file without loading it.
add_executable(bwres ${PROJECT_SOURCE_DIR}/tools/bwres.cpp)
target_include_directories(bwres PRIVATE ${PROJECT_SOURCE_DIR})

# Compile options for code that goes into a plug-in: GCC's unique symbols (static locals of
# inline functions) would pin the library in memory, and the host must be able to unload it.
function(bw_plugin_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endfunction()

# bw_add_plugin(<target>
#     NAME <text>                 string 1: the plug-in's name, also its library's id
#     VERSION <text>              string 2: four dot-separated numbers
#     [FILE_VERSION <a.b.c.d>]    the file's fixed version (default: VERSION when it has 4 parts)
#     [NO_MARKER]                 leave out string 698 (only for tests of refused libraries)
#     [STRINGS <id>=<text>...]    further string table entries (tests: a wrong marker)
#     [DATA <file>] [LIBIMG <file>] [EMPTYSETTINGS <file>]
#     [RESOURCES <NAME>=<file>...] further raw-data resources (CONFIG, window layouts, ...)
#     [OUTPUT_NAME <name>]        file name without ".so" (default: the target's name)
#     [OUTPUT_DIRECTORY <dir>]    default: <build>/Plugins
#     SOURCES <files...> | OBJECTS <object library> (compiled with bw_plugin_compile_options)
#     [LINK <libraries...>])
# The result is <dir>/<name>.so with C-linkage exports only: everything else, also the code of
# static libraries linked in, stays hidden so that two modules never bind to each other's copies.
function(bw_add_plugin target)
  cmake_parse_arguments(ARG "NO_MARKER"
    "NAME;VERSION;FILE_VERSION;DATA;LIBIMG;EMPTYSETTINGS;OUTPUT_NAME;OUTPUT_DIRECTORY;OBJECTS"
    "SOURCES;LINK;STRINGS;RESOURCES" ${ARGN})
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${target})
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/Plugins)
  endif()

  set(args)
  set(depends bwres)
  if(NOT ARG_NO_MARKER)
    list(APPEND args --marker)
  endif()
  if(DEFINED ARG_NAME)
    list(APPEND args --string "1=${ARG_NAME}")
  endif()
  if(DEFINED ARG_VERSION)
    list(APPEND args --string "2=${ARG_VERSION}")
    if(NOT ARG_FILE_VERSION AND ARG_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
      set(ARG_FILE_VERSION ${ARG_VERSION})
    endif()
  endif()
  if(ARG_FILE_VERSION)
    list(APPEND args --file-version ${ARG_FILE_VERSION})
  endif()
  foreach(entry ${ARG_STRINGS})
    list(APPEND args --string "${entry}")
  endforeach()
  foreach(resource DATA LIBIMG EMPTYSETTINGS)
    if(ARG_${resource})
      get_filename_component(file ${ARG_${resource}} ABSOLUTE)
      list(APPEND args --data "${resource}=${file}")
      list(APPEND depends ${file})
    endif()
  endforeach()

  foreach(entry ${ARG_RESOURCES})
    string(FIND "${entry}" "=" eq)
    if(eq LESS 1)
      message(FATAL_ERROR "bw_add_plugin: RESOURCES wants NAME=FILE, not ${entry}")
    endif()
    string(SUBSTRING "${entry}" 0 ${eq} name)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 file)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND args --data "${name}=${file}")
    list(APPEND depends ${file})
  endforeach()

  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.c)
  add_custom_command(OUTPUT ${generated}
    COMMAND bwres --output ${generated} ${args}
    DEPENDS ${depends}
    COMMENT "Plug-in resources of ${target}"
    VERBATIM)

  if(ARG_OBJECTS)
    add_library(${target} MODULE $<TARGET_OBJECTS:${ARG_OBJECTS}> ${generated})
  else()
    add_library(${target} MODULE ${ARG_SOURCES} ${generated})
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_LINK)
    target_link_libraries(${target} PRIVATE ${ARG_LINK})
  endif()
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  bw_plugin_compile_options(${target})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# socialphotos.so, the photo plug-in, into <build>/Plugins (installed beside the programs). The
# programs of the build tree do not load it: their tests and the demo run without a photo
# account, and a plug-in whose library is selected by default would try to log in. Its engine
# is the socialphotos layer; only the exports and the binding of the window library are the
# plug-in's own sources.
set(fcb ${PROJECT_SOURCE_DIR}/socialphotos)
bw_add_plugin(socialphotos NAME FCB VERSION ${PROJECT_VERSION}
  DATA ${fcb}/resources/data.xml
  LIBIMG ${fcb}/resources/libimg.bmp
  EMPTYSETTINGS ${fcb}/resources/emptysettings.xml
  RESOURCES EMPTYSETTINGS_OFF=${fcb}/resources/emptysettings_off.xml
            CONFIG=${fcb}/resources/config.txt
            TLOGINFORM=${fcb}/resources/tloginform.txt
            TFORMFBDIALOG=${fcb}/resources/tformfbdialog.txt
  SOURCES ${fcb}/plugin/socialphotos_exports.cpp ${fcb}/plugin/plugin_windows.cpp
  LINK bw_socialphotos
)
