# vesk_install_window_program(): how a window program reaches a desktop.
#
#   vesk_install_window_program(<target>
#     DESKTOP  <entry.desktop>        menu entry, to share/applications
#     ICON     <icon.svg>             to share/icons/hicolor: the SVG as the
#                                     scalable icon, and PNGs rendered from it
#                                     at build time in the usual sizes
#     [METAINFO <id.metainfo.xml>]    AppStream metadata, to share/metainfo
#     [MANPAGE  <page.1.scd>]         scdoc source of the man page
#     [BESIDE   <file>... ])          files the program looks for in its own
#                                     folder (the help file)
#
# A program with BESIDE files lives in lib/vesk, with its command in bin as a
# link to it: the program finds its folder through the kernel's record of its
# file, which names the link's target, and arch-independent files stay in
# share/vesk with a link of their own beside the program. A program without
# them goes straight to bin.
#
# The entries, icons and metainfo are recorded in global properties that the
# package's checks read (tests/package), so a new window program is checked
# as soon as it calls this function.

find_program(VESK_RSVG_CONVERT rsvg-convert)
find_program(VESK_SCDOC scdoc)
find_program(VESK_GZIP gzip)

# The sizes a desktop looks up in the hicolor theme; AppStream asks for 64
# and 128 at least.
set(VESK_ICON_SIZES 16 22 24 32 48 64 128 256 512)

# Compresses <source> into <output>.gz the way Debian ships man pages: most
# compression, and no name or time stamp so that two builds give the same
# bytes.
function(vesk_gzip_command output source)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${VESK_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# A man page from an scdoc source, compressed, installed to man1.
function(vesk_install_scdoc_man_page target source)
  get_filename_component(page "${source}" NAME_WE)
  set(roff ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1)
  add_custom_command(
    OUTPUT ${roff}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${VESK_SCDOC} < ${source} > ${roff}
    DEPENDS ${source}
    COMMENT "Man page ${page}(1)"
    VERBATIM)
  vesk_gzip_command(${roff}.gz ${roff})
  add_custom_target(${target}_man ALL DEPENDS ${roff}.gz)
  install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set_property(GLOBAL APPEND PROPERTY VESK_MAN_PAGES ${roff})
endfunction()

function(vesk_install_window_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESKTOP;ICON;METAINFO;MANPAGE"
                        "BESIDE")
  if(NOT arg_DESKTOP OR NOT arg_ICON)
    message(FATAL_ERROR "vesk_install_window_program(${target}): "
                        "DESKTOP and ICON are required")
  endif()
  foreach(name DESKTOP ICON METAINFO MANPAGE)
    if(arg_${name})
      get_filename_component(arg_${name} "${arg_${name}}" ABSOLUTE)
    endif()
  endforeach()

  if(arg_BESIDE)
    set(private_dir lib/vesk)
    set(share_dir ${CMAKE_INSTALL_DATADIR}/vesk)
    install(TARGETS ${target} RUNTIME DESTINATION ${private_dir})
    set(links ${CMAKE_CURRENT_BINARY_DIR}/install-links)
    file(MAKE_DIRECTORY ${links}/bin ${links}/beside)
    file(RELATIVE_PATH to_program /${CMAKE_INSTALL_BINDIR} /${private_dir})
    file(CREATE_LINK ${to_program}/${target} ${links}/bin/${target} SYMBOLIC)
    install(FILES ${links}/bin/${target} DESTINATION ${CMAKE_INSTALL_BINDIR})
    file(RELATIVE_PATH to_share /${private_dir} /${share_dir})
    foreach(file IN LISTS arg_BESIDE)
      get_filename_component(name "${file}" NAME)
      file(CREATE_LINK ${to_share}/${name} ${links}/beside/${name} SYMBOLIC)
      install(FILES ${file} DESTINATION ${share_dir})
      install(FILES ${links}/beside/${name} DESTINATION ${private_dir})
      set_property(GLOBAL APPEND PROPERTY VESK_BESIDE_FILES
                   ${private_dir}/${name})
    endforeach()
  else()
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  set_property(GLOBAL APPEND PROPERTY VESK_WINDOW_PROGRAMS ${target})

  install(FILES ${arg_DESKTOP} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  set_property(GLOBAL APPEND PROPERTY VESK_DESKTOP_ENTRIES ${arg_DESKTOP})

  get_filename_component(icon "${arg_ICON}" NAME_WE)
  set(icon_root ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${arg_ICON} DESTINATION ${icon_root}/scalable/apps)
  if(VESK_RSVG_CONVERT)
    set(rendered)
    foreach(size IN LISTS VESK_ICON_SIZES)
      set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/${icon}.png)
      add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory
                ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
        COMMAND ${VESK_RSVG_CONVERT} --width ${size} --height ${size}
                --output ${png} ${arg_ICON}
        DEPENDS ${arg_ICON}
        VERBATIM)
      install(FILES ${png} DESTINATION ${icon_root}/${size}x${size}/apps)
      list(APPEND rendered ${png})
    endforeach()
    add_custom_target(${target}_icons ALL DEPENDS ${rendered})
  else()
    message(WARNING "rsvg-convert not found (Debian package librsvg2-bin): "
                    "the PNG icons of ${target} are not made")
  endif()

  if(arg_METAINFO)
    install(FILES ${arg_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    set_property(GLOBAL APPEND PROPERTY VESK_METAINFO ${arg_METAINFO})
  endif()

  if(arg_MANPAGE)
    if(VESK_SCDOC AND VESK_GZIP)
      vesk_install_scdoc_man_page(${target} ${arg_MANPAGE})
    else()
      message(WARNING "scdoc not found (Debian package scdoc): "
                      "the man page of ${target} is not made")
    endif()
  endif()
endfunction()
