# Checks what `cmake --install` and `cpack -G DEB` put in place, run as
#   cmake -DMODE=install|deb -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -DGZIP=...
#         [-DDESKTOP_VALIDATE=...] [-DMAN=...] [-DREADELF=... [-DFORTIFIED=ON]]
#         [-DDPKG_DEB=... -DCPACK_COMMAND=... -DPACKAGE_VERSION=... [-DLINTIAN=...]]
#         -P install_check.cmake
# MODE install: installs into WORK_DIR as DESTDIR, checks the files, the
# launcher's keys, the icons and the manual pages, and runs the installed programs.
# MODE deb: builds the package into WORK_DIR and checks its fields and contents,
# and what lintian says of it when lintian is installed.
cmake_minimum_required(VERSION 3.25)

foreach(var MODE BUILD_DIR WORK_DIR VERSION GZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(failures 0)
# check("<if() condition>" message...): records a failure, the script goes on
# so that one run names every fault.
function(check condition)
  set(message "${ARGN}")
  cmake_language(EVAL CODE "if(NOT (${condition}))
    message(SEND_ERROR \"\${message}\")
    set(failures 1 PARENT_SCOPE)
  endif()")
endfunction()

# Everything a user gets, below the prefix; nothing else (no test, no benchmark).
set(expected_files
  bin/riapertura
  bin/riapertura-sample
  share/applications/riapertura.desktop
  share/icons/hicolor/256x256/apps/riapertura.png
  share/icons/hicolor/48x48/apps/riapertura.png
  share/icons/hicolor/scalable/apps/riapertura.svg
  share/man/man1/riapertura.1.gz
  share/man/man1/riapertura-sample.1.gz
  share/doc/riapertura/copyright
  share/doc/riapertura/changelog.Debian.gz)

function(compare_file_lists found where)
  list(SORT found)
  set(expected ${expected_files})
  list(SORT expected)
  if(NOT found STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${found})
    set(extra ${found})
    list(REMOVE_ITEM extra ${expected})
    message(SEND_ERROR "${where}: missing [${missing}], not expected [${extra}]")
    set(failures 1 PARENT_SCOPE)
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

if(MODE STREQUAL "install")
  set(root "${WORK_DIR}/root")
  set(ENV{DESTDIR} "${root}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  unset(ENV{DESTDIR})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
  endif()
  set(prefix "${root}/usr")
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${prefix}" "${root}/*")
  file(GLOB_RECURSE outside LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(FILTER outside EXCLUDE REGEX "^usr/")
  check("outside STREQUAL \"\"" "files outside the prefix: ${outside}")
  compare_file_lists("${found}" "cmake --install")

  # The launcher: one [Desktop Entry] group with the keys a menu needs.
  set(desktop "${prefix}/share/applications/riapertura.desktop")
  file(STRINGS "${desktop}" lines ENCODING UTF-8)
  list(GET lines 0 group)
  check("group STREQUAL \"[Desktop Entry]\"" "the launcher starts with '${group}'")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9-]+)=(.*)$")
      check("NOT DEFINED key_${CMAKE_MATCH_1}" "key ${CMAKE_MATCH_1} given twice")
      set(key_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  foreach(pair "Type=Application" "Name=Riapertura archivi" "Exec=riapertura"
          "Icon=riapertura" "Terminal=false")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    check("\"\${key_${key}}\" STREQUAL \"${value}\""
          "launcher: ${key}='${key_${key}}', expected '${value}'")
  endforeach()
  foreach(key GenericName Comment)
    check("NOT \"\${key_${key}}\" STREQUAL \"\"" "launcher: ${key} is missing")
  endforeach()
  foreach(category Office Finance)
    check("\";\${key_Categories};\" MATCHES \";${category};\""
          "launcher: category ${category} missing from '${key_Categories}'")
  endforeach()
  # What the launcher names is what was installed: the program on the PATH
  # the prefix gives, the icon by its theme name.
  check("EXISTS \"${prefix}/bin/${key_Exec}\"" "launcher: Exec=${key_Exec} is not installed")
  check("EXISTS \"${prefix}/share/icons/hicolor/scalable/apps/${key_Icon}.svg\""
        "launcher: Icon=${key_Icon} has no icon in the theme")
  if(DESKTOP_VALIDATE)
    execute_process(COMMAND "${DESKTOP_VALIDATE}" "${desktop}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    check("rc EQUAL 0 AND out STREQUAL \"\"" "desktop-file-validate (${rc}):\n${out}")
  endif()

  # Each bitmap is as large as the folder it lies in says (PNG header: width
  # and height, 4 bytes each, from byte 16).
  foreach(size 48 256)
    set(png "${prefix}/share/icons/hicolor/${size}x${size}/apps/riapertura.png")
    file(READ "${png}" header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 0 16 signature)
    string(SUBSTRING "${header}" 32 8 width)
    string(SUBSTRING "${header}" 40 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    check("signature STREQUAL \"89504e470d0a1a0a\" AND width EQUAL ${size} AND height EQUAL ${size}"
          "${png}: ${width}x${height} (signature ${signature})")
  endforeach()
  file(READ "${prefix}/share/icons/hicolor/scalable/apps/riapertura.svg" svg)
  check("svg MATCHES \"<svg[^>]*viewBox=\\\"0 0 64 64\\\"\"" "the scalable icon is not a square SVG")

  # The installed programs run from where they were put, without the build tree.
  set(ENV{RIAPERTURA_PREFIX} "${WORK_DIR}/prefix")
  execute_process(COMMAND "${prefix}/bin/riapertura" --version WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  check("rc EQUAL 0 AND out MATCHES \"^riapertura ${VERSION} \""
        "riapertura --version (${rc}): ${out}${err}")
  foreach(program riapertura riapertura-sample)
    execute_process(COMMAND "${prefix}/bin/${program}" --help WORKING_DIRECTORY "${WORK_DIR}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    check("rc EQUAL 0 AND out MATCHES \"${program} --\""
          "${program} --help (${rc}): ${out}${err}")
    set(help_${program} "${out}")
  endforeach()

  # The programs are hardened as a distribution builds them (a hardened
  # build passes READELF): position independent, relocations read-only and
  # bound at start, the stack protected, and with optimisation the checked
  # string and memory calls.
  if(READELF)
    foreach(program riapertura riapertura-sample)
      set(binary "${prefix}/bin/${program}")
      execute_process(COMMAND "${READELF}" -hldW --dyn-syms "${binary}"
                      RESULT_VARIABLE rc OUTPUT_VARIABLE elf ERROR_VARIABLE err)
      check("rc EQUAL 0" "readelf ${binary} (${rc}): ${err}")
      foreach(feature "Type: +DYN " "GNU_RELRO" "FLAGS[^\n]*BIND_NOW" "FLAGS_1[^\n]*PIE"
              "__stack_chk_fail")
        check("elf MATCHES \"${feature}\"" "${program} is not hardened: no ${feature}")
      endforeach()
      if(FORTIFIED)
        check("elf MATCHES \" __[a-z]+_chk\"" "${program} calls no checked function")
      endif()
    endforeach()
  endif()

  # The manual pages: compressed without a name or a time (gzip -n: the same
  # build gives the same bytes), a page for section 1 with the sections a
  # reader looks for, the options --help lists and no other, and nothing that
  # man warns about.
  foreach(program riapertura riapertura-sample)
    set(page "${prefix}/share/man/man1/${program}.1.gz")
    file(READ "${page}" header LIMIT 10 HEX)
    string(SUBSTRING "${header}" 0 6 magic)
    string(SUBSTRING "${header}" 6 2 flags)
    string(SUBSTRING "${header}" 8 8 mtime)
    check("magic STREQUAL \"1f8b08\" AND flags STREQUAL \"00\" AND mtime STREQUAL \"00000000\""
          "${page}: not gzip -n (header ${header})")
    execute_process(COMMAND "${GZIP}" -dc "${page}" RESULT_VARIABLE rc OUTPUT_VARIABLE troff)
    check("rc EQUAL 0" "${page}: gzip -dc failed (${rc})")
    string(TOUPPER "${program}" title)
    string(REPLACE "-" "\\-" title "${title}")
    string(FIND "${troff}" ".TH ${title} 1 " at)
    check("at EQUAL 0" "${page}: does not start with .TH ${title} 1")
    foreach(section NOME SINTASSI DESCRIZIONE OPZIONI "STATO DI USCITA" "VEDERE ANCHE")
      string(FIND "${troff}" "\n.SH ${section}\n" at)
      check("at GREATER 0" "${page}: no section ${section}")
    endforeach()
    # The options: those of the page's tagged paragraphs, those of the help's
    # lines that start with an option.
    string(REPLACE "\\-" "-" text "${troff}")
    string(REGEX MATCHALL "\\.TP\n[^\n]*" tags "${text}")
    string(REGEX MATCHALL "--[a-z][a-z-]*" in_page "${tags}")
    string(REGEX MATCHALL "\n +(-[a-zA-Z], )?--[a-z][a-z-]*" in_help "${help_${program}}")
    string(REGEX MATCHALL "--[a-z][a-z-]*" in_help "${in_help}")
    foreach(list in_page in_help)
      list(REMOVE_DUPLICATES ${list})
      list(SORT ${list})
    endforeach()
    check("NOT in_page STREQUAL \"\" AND in_page STREQUAL in_help"
          "${program}: the manual page lists [${in_page}], --help [${in_help}]")
    if(MAN)
      # As lintian reads a page: every warning of groff, in UTF-8.
      execute_process(COMMAND "${MAN}" --warnings -E UTF-8 -l -Tutf8 -Z "${page}"
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE warnings)
      check("rc EQUAL 0 AND warnings STREQUAL \"\"" "man ${page} (${rc}):\n${warnings}")
    endif()
  endforeach()

elseif(MODE STREQUAL "deb")
  foreach(var DPKG_DEB CPACK_COMMAND PACKAGE_VERSION)
    if(NOT ${var})
      message(FATAL_ERROR "${var} is not set")
    endif()
  endforeach()
  # Under Makefiles cpack first builds everything (the preinstall target);
  # the check packages what is built, as `cmake --install` installs it. The
  # Ninja generator has no such step; nothing else of the package changes.
  file(WRITE "${WORK_DIR}/CPackConfig.cmake"
       "include(\"${BUILD_DIR}/CPackConfig.cmake\")\nset(CPACK_CMAKE_GENERATOR Ninja)\n")
  execute_process(COMMAND "${CPACK_COMMAND}" -G DEB --config "${WORK_DIR}/CPackConfig.cmake"
                          -B "${WORK_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack -G DEB failed (${rc}):\n${out}")
  endif()
  file(GLOB debs "${WORK_DIR}/*.deb")
  list(LENGTH debs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one package in ${WORK_DIR}, found: ${debs}")
  endif()
  get_filename_component(name "${debs}" NAME)
  string(REPLACE "+" "[+]" version_pattern "${PACKAGE_VERSION}")
  check("name MATCHES \"^riapertura_${version_pattern}_[a-z0-9]+\\\\.deb$\"" "package file name ${name}")

  execute_process(COMMAND "${DPKG_DEB}" -f "${debs}" RESULT_VARIABLE rc OUTPUT_VARIABLE control)
  check("rc EQUAL 0" "dpkg-deb -f failed (${rc})")
  foreach(field Package Version Maintainer Section Depends Description)
    set(${field} "")
    if(control MATCHES "(^|\n)${field}: ([^\n]*)")
      set(${field} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  check("Package STREQUAL \"riapertura\"" "Package: ${Package}")
  # The program's version, and the year it opens.
  check("Version STREQUAL \"${PACKAGE_VERSION}\" AND
         Version MATCHES \"^${VERSION}[+][0-9][0-9][0-9][0-9]-[0-9]+$\""
        "Version: ${Version}")
  check("Maintainer MATCHES \"^[^<]+ <[^@>]+@[^>]+>$\"" "Maintainer: ${Maintainer}")
  check("NOT Section STREQUAL \"\"" "no Section")
  check("NOT Description STREQUAL \"\" AND control MATCHES \"\n [^\n]+\""
        "Description without summary or long text:\n${control}")
  # The libraries the programs link, as dpkg-shlibdeps found them.
  foreach(library libqt6widgets6 libqt6gui6 libqt6core6 libsqlite3-0 libsodium libstdc[+][+]6)
    check("Depends MATCHES \"(^|, )${library}[0-9]*( |,|$)\"" "Depends lacks ${library}: ${Depends}")
  endforeach()

  # Contents: the installed files below /usr, owned by root, programs executable.
  execute_process(COMMAND "${DPKG_DEB}" -c "${debs}" RESULT_VARIABLE rc OUTPUT_VARIABLE listing)
  check("rc EQUAL 0" "dpkg-deb -c failed (${rc})")
  string(REPLACE "\n" ";" listing "${listing}")
  set(found "")
  foreach(entry IN LISTS listing)
    if(entry MATCHES "^([-d][rwx-]+) ([^ ]+) +[0-9]+ [^ ]+ [^ ]+ \\./(.*)$")
      set(mode "${CMAKE_MATCH_1}")
      set(owner "${CMAKE_MATCH_2}")
      set(path "${CMAKE_MATCH_3}")
      check("owner STREQUAL \"root/root\"" "${path} owned by ${owner}")
      if(mode MATCHES "^-")
        check("path MATCHES \"^usr/\"" "${path} lies outside /usr")
        string(REGEX REPLACE "^usr/" "" path "${path}")
        list(APPEND found "${path}")
        if(path MATCHES "^bin/")
          check("mode STREQUAL \"-rwxr-xr-x\"" "${path}: ${mode}")
        else()
          check("mode STREQUAL \"-rw-r--r--\"" "${path}: ${mode}")
        endif()
      endif()
    elseif(NOT entry STREQUAL "")
      message(SEND_ERROR "unexpected dpkg-deb -c line: ${entry}")
      set(failures 1)
    endif()
  endforeach()
  compare_file_lists("${found}" "the package")

  # What a distribution's archive would say: any error or warning fails.
  if(LINTIAN)
    execute_process(COMMAND "${LINTIAN}" --fail-on error,warning "${debs}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" tags "${out}")
    check("rc EQUAL 0 AND tags STREQUAL \"\"" "lintian (${rc}):\n${out}${err}")
  endif()

else()
  message(FATAL_ERROR "MODE must be install or deb, not '${MODE}'")
endif()

if(failures)
  message(FATAL_ERROR "install check (${MODE}) failed")
endif()
