# The photo plug-in's windows (socialphotos/ui/): the login window with the web engine and the
# restore-destination question, built as socialphotos_ui.so in the subfolder "socialphotos" of
# Plugins/ (the plug-in loader never takes it for a plug-in). Only this library links Qt
# WebEngine; the plug-in loads it at run time when the host gives it a window.
find_package(Qt6 6.4 QUIET COMPONENTS WebEngineWidgets)
if(NOT Qt6WebEngineWidgets_FOUND)
  message(WARNING "Qt WebEngine not found (scripts/setup installs qt6-webengine-dev): the photo plug-in's windows are not built")
  return()
endif()

file(GLOB photoui_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/socialphotos/ui/*.cpp)
list(FILTER photoui_sources EXCLUDE REGEX "_main\\.cpp$")
# Objects, not an archive: the module's exports must stay visible (archives linked into a
# plug-in have their symbols hidden), and the window tests link the same objects.
add_library(bw_photoui OBJECT ${photoui_sources}
            ${PROJECT_SOURCE_DIR}/ui/translate_form.cpp ${PROJECT_SOURCE_DIR}/ui/qt_text.cpp)
target_include_directories(bw_photoui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(bw_photoui PUBLIC bw_socialphotos Qt6::Widgets Qt6::WebEngineWidgets)
set_target_properties(bw_photoui PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
bw_plugin_compile_options(bw_photoui)

add_library(socialphotos_ui MODULE $<TARGET_OBJECTS:bw_photoui>)
target_link_libraries(socialphotos_ui PRIVATE bw_socialphotos Qt6::Widgets Qt6::WebEngineWidgets)
# Once loaded it stays: Qt keeps references into it (objects deleted later by the event loop,
# the web engine's profile, registered types), so unloading it would leave them dangling.
target_link_options(socialphotos_ui PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined -Wl,-z,nodelete)
set_target_properties(socialphotos_ui PROPERTIES
  PREFIX ""
  SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/Plugins/socialphotos)

# bwphotoscreens DIR: the pictures of these windows for reviewers (scripts/screens).
add_executable(bwphotoscreens ${PROJECT_SOURCE_DIR}/socialphotos/ui/bwphotoscreens_main.cpp)
target_link_libraries(bwphotoscreens PRIVATE bw_photoui bw_ui)
set_target_properties(bwphotoscreens PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
