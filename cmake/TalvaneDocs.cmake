# The API reference, from the public headers: cmake --build DIR --target docs writes HTML to
# DIR/docs/html. Not part of the default build; installed when it was built.
set(DOXYGEN_PROJECT_NAME Talvane)
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_PROJECT_BRIEF "A component for applications that work with a running IM client")
set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
set(DOXYGEN_EXTRACT_ALL YES)
set(DOXYGEN_FILE_PATTERNS *.h)
set(DOXYGEN_FULL_PATH_NAMES YES)
set(DOXYGEN_STRIP_FROM_PATH ${PROJECT_SOURCE_DIR})
set(DOXYGEN_STRIP_FROM_INC_PATH ${PROJECT_SOURCE_DIR}/api ${PROJECT_SOURCE_DIR}/component
    ${PROJECT_SOURCE_DIR}/platform/vcl/include ${PROJECT_SOURCE_DIR}/platform/vcl/gui/include
    ${TALVANE_GENERATED_INCLUDEDIR})
# The headers' own comments are plain prose: take each one whole as the description.
set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
set(DOXYGEN_WARN_IF_UNDOCUMENTED NO)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/README.md)
# The README's table leads to the topic pages, so they are pages of the reference too.
file(GLOB talvane_doc_pages ${PROJECT_SOURCE_DIR}/docs/*.md)
set(DOXYGEN_IMAGE_PATH ${PROJECT_SOURCE_DIR}/docs)
doxygen_add_docs(docs
  ${PROJECT_SOURCE_DIR}/README.md
  ${talvane_doc_pages}
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/component/Talvane.h
  ${PROJECT_SOURCE_DIR}/api
  ${PROJECT_SOURCE_DIR}/platform/vcl/include/vcl
  ${PROJECT_SOURCE_DIR}/platform/vcl/gui/include/vcl
  ${TALVANE_GENERATED_INCLUDEDIR}/TalvaneVersion.h
  ${PROJECT_SOURCE_DIR}/testkit/fake/FakeIcqApi.h
  ${PROJECT_SOURCE_DIR}/testkit/icqsim/IcqSimFixture.h
  COMMENT "Generating the API reference with Doxygen")
if(TALVANE_INSTALL)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/api
          OPTIONAL)
endif()
