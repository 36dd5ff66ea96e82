# What `cmake --install` lays out under the prefix: the executable (the page is
# embedded in it), the launcher entry named after the application id, and the
# icon in the hicolor sizes. The entry's Exec is written at install time, so a
# prefix given to `cmake --install --prefix` is the one it names.
include(GNUInstallDirs)
set(QM_APP_ID com.quenmarrow.desktop)

install(TARGETS quenmarrow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(qm_entry_in ${CMAKE_SOURCE_DIR}/app/${QM_APP_ID}.desktop.in)
set(qm_entry ${CMAKE_BINARY_DIR}/install/${QM_APP_ID}.desktop)
install(CODE "
  set(qm_exec \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quenmarrow\")
  configure_file(\"${qm_entry_in}\" \"${qm_entry}\" @ONLY)
")
install(FILES ${qm_entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

foreach(icon 32x32 128x128 128x128@2x)
  set(size ${icon})
  if(icon STREQUAL "128x128@2x")
    set(size 256x256)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/app/icons/${icon}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME ${QM_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/web/public/quenmarrow-icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${QM_APP_ID}.svg)
