# SPDX-License-Identifier: MIT
# Refreshes po/verezovivuravod.pot from the sources and merges it into each
# catalogue of po/LINGUAS, then tells what each still lacks: new messages
# come in untranslated, changed ones marked fuzzy beside their old text.
#   cmake --build build --target update-po
set(template ${SOURCE_DIR}/po/verezovivuravod.pot)
set(OUTPUT ${BINARY_DIR}/verezovivuravod.pot)
include(${CMAKE_CURRENT_LIST_DIR}/template.cmake)

# A template whose messages did not change is kept, creation date and all.
function(without_date file result)
  file(READ ${file} text)
  string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"" "" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()
if(EXISTS ${template})
  without_date(${template} old)
  without_date(${OUTPUT} new)
endif()
if(NOT EXISTS ${template} OR NOT old STREQUAL new)
  configure_file(${OUTPUT} ${template} COPYONLY)
  message(STATUS "Updated ${template}")
endif()

file(STRINGS ${SOURCE_DIR}/po/LINGUAS languages REGEX "^[^#]")
foreach(language ${languages})
  set(catalogue ${SOURCE_DIR}/po/${language}.po)
  execute_process(COMMAND ${MSGMERGE} --quiet --update --backup=none --previous
    ${catalogue} ${template} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "msgmerge failed on ${catalogue}")
  endif()
  execute_process(COMMAND ${MSGFMT} --check --statistics -o /dev/null ${catalogue}
    ERROR_VARIABLE statistics ERROR_STRIP_TRAILING_WHITESPACE)
  message(STATUS "${language}.po: ${statistics}")
endforeach()
