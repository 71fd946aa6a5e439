# The man pages of the installed programs (icqsim, icqctl, the designer hosts, the Exerciser,
# icqbridge), written in troff under docs/man and given the project's version here.
set(_talvane_man_dir ${PROJECT_BINARY_DIR}/man)
configure_file(${PROJECT_SOURCE_DIR}/docs/man/icqsim.1.in ${_talvane_man_dir}/icqsim.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/man/icqconform.1.in ${_talvane_man_dir}/icqconform.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/man/icqctl.1.in ${_talvane_man_dir}/icqctl.1 @ONLY)
foreach(DESIGNER_GENERATION 40 30)
  set(DESIGNER_NAME designer${DESIGNER_GENERATION})
  string(TOUPPER ${DESIGNER_NAME} DESIGNER_NAME_UPPER)
  if(DESIGNER_GENERATION EQUAL 40)
    set(DESIGNER_SUFFIX .bpl)
    set(DESIGNER_PACKAGE Lumenfold.bpl)
    set(DESIGNER_OTHER designer30)
  else()
    set(DESIGNER_SUFFIX .dpl)
    set(DESIGNER_PACKAGE TTalvane.dpl)
    set(DESIGNER_OTHER designer40)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/designer.1.in
                 ${_talvane_man_dir}/${DESIGNER_NAME}.1 @ONLY)
endforeach()
set(_talvane_man_pages ${_talvane_man_dir}/icqsim.1 ${_talvane_man_dir}/icqctl.1
                       ${_talvane_man_dir}/icqconform.1
                       ${_talvane_man_dir}/designer40.1 ${_talvane_man_dir}/designer30.1)
# The other programs' pages where the programs themselves are built and installed.
foreach(program Exerciser icqbridge)
  if(TARGET ${program})
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1.in ${_talvane_man_dir}/${program}.1
                   @ONLY)
    list(APPEND _talvane_man_pages ${_talvane_man_dir}/${program}.1)
  endif()
endforeach()
install(FILES ${_talvane_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
