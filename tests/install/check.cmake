# `cmake --install` into a temporary prefix gives the program, the man page,
# the bash completion and the desktop entry, each usable.
# Run as: cmake -DBUILD=<build dir> -DSOURCE=<source dir> -P check.cmake
set(prefix "${BUILD}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/copperline bin/copperline-edit share/man/man1/copperline.1
          share/bash-completion/completions/copperline
          share/applications/copperline.desktop share/mime/packages/copperline.xml)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "missing after install: ${f}")
  endif()
endforeach()

execute_process(COMMAND "${prefix}/bin/copperline" --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^copperline [0-9]")
  message(FATAL_ERROR "the installed program does not run: ${rc} ${version}")
endif()

# A static player needs only the C library, from glibc 2.34 on.
find_program(OBJDUMP objdump)
if(STATIC AND OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p -T "${prefix}/bin/copperline" OUTPUT_VARIABLE dyn)
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dyn}")
  string(REGEX MATCHALL "GLIBC_2\\.[0-9]+" versions "${dyn}")
  foreach(n ${needed})
    if(NOT n MATCHES "lib(c|m|dl|pthread|rt)\\.so|ld-linux")
      message(FATAL_ERROR "the player needs a library beside the C library: ${n}")
    endif()
  endforeach()
  foreach(v ${versions})
    string(REPLACE "GLIBC_2." "" minor "${v}")
    if(minor GREATER 34)
      message(FATAL_ERROR "the player needs ${v}; it should run on glibc 2.34")
    endif()
  endforeach()
endif()

# `copperline edit` finds the installed server beside it: a missing demo folder argument is
# refused by the command after the server and its library were found.
execute_process(COMMAND "${prefix}/bin/copperline" edit --no-open "${prefix}/no-such.img"
  ERROR_VARIABLE edit_err RESULT_VARIABLE rc)
if(NOT rc EQUAL 2 OR edit_err MATCHES "not installed")
  message(FATAL_ERROR "copperline edit does not find the installed server: ${rc} ${edit_err}")
endif()

# The man page names every command, every option of each and the keys.
file(READ "${prefix}/share/man/man1/copperline.1" man)
string(REPLACE "\\-" "-" man "${man}")
execute_process(COMMAND "${prefix}/bin/copperline" help --bash-completion OUTPUT_VARIABLE completion)
string(REGEX MATCHALL "--[a-z][a-z-]*" options "${completion}")
list(REMOVE_DUPLICATES options)
foreach(word ${options} play render info build unpack bake test-pattern F11 F12 Space Home "Page Up"
        ".SH ENVIRONMENT" SDL_VIDEODRIVER SDL_AUDIODRIVER COPPERLINE_HIDE_LIBS ".SH EXAMPLES"
        ".SH SEE ALSO")
  string(FIND "${man}" "${word}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the man page does not mention ${word}")
  endif()
endforeach()
find_program(MANDOC NAMES man)
if(MANDOC)
  execute_process(COMMAND ${MANDOC} -l "${prefix}/share/man/man1/copperline.1"
    OUTPUT_QUIET ERROR_VARIABLE man_err RESULT_VARIABLE rc ENCODING UTF-8)
  if(NOT rc EQUAL 0 OR man_err MATCHES "warning")
    message(FATAL_ERROR "man cannot format the page: ${man_err}")
  endif()
endif()

# The completion script is valid bash and completes commands and options.
execute_process(COMMAND bash -c
  "source '${prefix}/share/bash-completion/completions/copperline'; COMP_WORDS=(copperline ren); COMP_CWORD=1; _copperline; echo \${COMPREPLY[*]}; COMP_WORDS=(copperline render --ev); COMP_CWORD=2; _copperline; echo \${COMPREPLY[*]}; COMP_WORDS=(copperline --vsync o); COMP_CWORD=2; _copperline; echo \${COMPREPLY[*]}"
  OUTPUT_VARIABLE words RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT words STREQUAL "render\n--every\non off\n")
  message(FATAL_ERROR "bash completion does not complete: ${rc} ${words}")
endif()

file(READ "${prefix}/share/applications/copperline.desktop" desktop)
if(NOT desktop MATCHES "\nExec=copperline play %f\n")
  message(FATAL_ERROR "the desktop entry does not open a file with copperline play")
endif()
if(NOT desktop MATCHES "\nIcon=copperline\n" OR
   NOT EXISTS "${prefix}/share/icons/hicolor/48x48/apps/copperline.png")
  message(FATAL_ERROR "the desktop entry has no icon of its own installed")
endif()

# The desktop types a demo named .img by its first bytes, and other .img files as disk
# images still: checked in a data folder of its own with the desktop's own tools.
find_program(UPDATE_MIME update-mime-database)
find_program(GIO gio)
if(UPDATE_MIME AND GIO)
  set(xdg "${prefix}/xdg")
  file(MAKE_DIRECTORY "${xdg}/home")
  file(COPY "${prefix}/share/mime" DESTINATION "${xdg}/share")
  execute_process(COMMAND ${UPDATE_MIME} "${xdg}/share/mime" OUTPUT_QUIET ERROR_QUIET
    RESULT_VARIABLE rc)
  execute_process(COMMAND "${prefix}/bin/copperline" build "${SOURCE}/examples/text/demo.toml"
    -o "${xdg}/demo.img" OUTPUT_QUIET ERROR_QUIET)
  file(WRITE "${xdg}/disk.img" "not a demo, just bytes")
  foreach(pair "demo.img=application/x-copperline-demo" "disk.img=application/x-raw-disk-image")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 want)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "XDG_DATA_HOME=${xdg}/home"
      "XDG_DATA_DIRS=${xdg}/share:/usr/share" ${GIO} info -a standard::content-type
      "${xdg}/${name}" OUTPUT_VARIABLE info)
    if(NOT info MATCHES "content-type: ${want}")
      message(FATAL_ERROR "${name} is not typed ${want}: ${info}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${prefix}")
