# BWTray: the Qt binding of the tray's logic (bw_tray, tray/qt/) and the program. Only these
# link Qt; the logic and its tests do not.
add_library(bw_trayqt STATIC ${PROJECT_SOURCE_DIR}/tray/qt/tray_binding.cpp
                             ${PROJECT_SOURCE_DIR}/tray/qt/tray_binding.h
                             ${PROJECT_SOURCE_DIR}/tray/qt/tray_pictures.qrc)
bw_use_qt(bw_trayqt)
target_include_directories(bw_trayqt PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(bw_trayqt PUBLIC bw_tray Qt6::Widgets Qt6::DBus)

add_executable(BWTray ${PROJECT_SOURCE_DIR}/tray/qt/bwtray_main.cpp)
target_link_libraries(BWTray PRIVATE bw_trayqt)
set_target_properties(BWTray PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# The tray's pictures for scripts/screens (bwscreens).
add_library(bw_trayscreens STATIC ${PROJECT_SOURCE_DIR}/tray/qt/tray_screens.cpp)
target_link_libraries(bw_trayscreens PUBLIC bw_trayqt bw_ui)
if(TARGET bwscreens)
  target_link_libraries(bwscreens PRIVATE bw_trayscreens)
endif()
