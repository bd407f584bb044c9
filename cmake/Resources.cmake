# The program's built-in resources: the library definitions (DATA) and the default settings
# document (EMPTYSETTINGS) are compiled into the selection layer from the files in resources/,
# so what ships is exactly what the files hold.

# Writes `file` as a byte array `symbol` (plus `symbol`Size) into `out`. With CRLF, line ends
# are made CR LF whatever the checkout did to them: the document is written out byte for byte.
function(bw_embed_resource out symbol file)
  cmake_parse_arguments(ARG "CRLF" "" "" ${ARGN})
  file(READ ${file} text)
  if(ARG_CRLF)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(APPEND ${out} "extern const unsigned char ${symbol}[] = {${bytes}0};\n")
  file(APPEND ${out} "extern const unsigned long ${symbol}Size = ${size};\n")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endfunction()

set(BW_RESOURCES_SOURCE ${PROJECT_BINARY_DIR}/generated/selection_resources.cpp)
file(WRITE ${BW_RESOURCES_SOURCE}.tmp "// Generated from resources/ by cmake/Resources.cmake.\n")
bw_embed_resource(${BW_RESOURCES_SOURCE}.tmp kDefinitionsResource
                  ${PROJECT_SOURCE_DIR}/resources/definitions.xml)
bw_embed_resource(${BW_RESOURCES_SOURCE}.tmp kEmptySettingsResource
                  ${PROJECT_SOURCE_DIR}/resources/empty_settings.xml CRLF)
# Rewritten only when it changed, so a reconfigure does not rebuild the layer.
file(COPY_FILE ${BW_RESOURCES_SOURCE}.tmp ${BW_RESOURCES_SOURCE} ONLY_IF_DIFFERENT)
target_sources(bw_selection PRIVATE ${BW_RESOURCES_SOURCE})

# The scan benchmark (bench/scan_bench.cpp) measures this layer; the bench folder links the
# support layer only, so the link is added once every folder has been read.
function(bw_link_scan_bench)
  if(TARGET scan_bench)
    target_link_libraries(scan_bench PRIVATE bw_selection)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL bw_link_scan_bench)
