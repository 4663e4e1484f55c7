# SPDX-License-Identifier: MIT
# Writes the template of the program's messages to OUTPUT: every text in
# tools/ that is marked with _(), N_() or ngettext(), file by file.
#   cmake -DSOURCE_DIR=DIR -DXGETTEXT=PATH -DVERSION=V -DOUTPUT=FILE -P po/template.cmake
# Only the file names are kept as references, so that the template and the
# catalogues change when a message does, not whenever code moves.
file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp)
list(SORT sources)
execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8
    --keyword --keyword=_ --keyword=N_ --keyword=ngettext:1,2
    --add-comments=Translators: --add-location=file
    --package-name=verezovivuravod --package-version=${VERSION}
    "--copyright-holder=The verezovivuravod developers" --msgid-bugs-address=
    --output=${OUTPUT} ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
# The template names no address for reports, which xgettext warns of.
string(REGEX REPLACE
  "[^\n]*warning: The option --msgid-bugs-address was not specified[.][^\n]*\n([ ]+[^\n]*\n)*"
  "" errors "${errors}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed: ${errors}")
elseif(errors)
  message(WARNING "${errors}")
endif()
