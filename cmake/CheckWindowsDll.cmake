# cmake -DDLL=file.dll -DEXPECTED=Name@bytes,... -DIMPORTS=KERNEL32.dll,...
#       -DOBJDUMP=objdump -DNM=nm -P CheckWindowsDll.cmake
#
# Reads a Windows DLL's tables and fails unless
# - it imports from the modules in IMPORTS and no others;
# - its export names are exactly those of EXPECTED, undecorated, in that order,
#   with ordinals counting up from the ordinal base in the same order, and no
#   forwarders;
# - each export is the entry of the stdcall function Name@bytes: the symbol
#   table holds _Name@bytes at the export's address, so the function removes
#   that many bytes of arguments on return. An x64 DLL has one calling
#   convention and no decoration: its EXPECTED names carry no @bytes, and the
#   symbol Name itself must be at the export's address;
# - its start-up can switch thread notifications off: it imports
#   DisableThreadLibraryCalls, which the C runtime's start-up never calls.
cmake_minimum_required(VERSION 3.25)

foreach(var DLL EXPECTED IMPORTS OBJDUMP NM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckWindowsDll.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${DLL}")
endif()
string(REPLACE "\n" ";" lines "${headers}")

set(problems "")
set(image_base "")
set(ordinal_base "")
set(imports "")
set(table_rvas "")   # index;rva pairs of the export address table
set(table_names "")  # index;name pairs of the name pointer table
set(section "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ImageBase[ \t]+([0-9a-fA-F]+)")
    set(image_base ${CMAKE_MATCH_1})
  elseif(line MATCHES "DLL Name: (.+)$")
    list(APPEND imports ${CMAKE_MATCH_1})
  elseif(line MATCHES "^Export Address Table -- Ordinal Base ([0-9]+)")
    set(ordinal_base ${CMAKE_MATCH_1})
    set(section addresses)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(section STREQUAL "addresses" AND line MATCHES "^\t\\[ *([0-9]+)\\] (.*)$")
    set(index ${CMAKE_MATCH_1})
    set(rest "${CMAKE_MATCH_2}")
    if(rest MATCHES "Export RVA$" AND rest MATCHES "\\] ([0-9a-fA-F]+) Export RVA$")
      list(APPEND table_rvas "${index}=${CMAKE_MATCH_1}")
    else()
      list(APPEND problems "export address ${index} is not code of the DLL: ${rest}")
    endif()
  elseif(section STREQUAL "names" AND line MATCHES "^\t\\[ *([0-9]+)\\] (.+)$")
    list(APPEND table_names "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
  elseif(line STREQUAL "")
    set(section "")
  endif()
endforeach()

# Imports.
string(REPLACE "," ";" allowed "${IMPORTS}")
string(TOLOWER "${allowed}" allowed_lower)
foreach(module IN LISTS imports)
  string(TOLOWER "${module}" module_lower)
  if(NOT module_lower IN_LIST allowed_lower)
    list(APPEND problems "imports from ${module}")
  endif()
endforeach()

if(NOT headers MATCHES "\t[0-9a-fA-F]+\t +[0-9]+ +DisableThreadLibraryCalls\n")
  list(APPEND problems "does not import DisableThreadLibraryCalls")
endif()

# Exports: names, order and ordinals.
string(REPLACE "," ";" expected "${EXPECTED}")
list(LENGTH expected expected_count)
list(LENGTH table_names name_count)
list(LENGTH table_rvas address_count)
if(NOT name_count EQUAL expected_count OR NOT address_count EQUAL expected_count)
  list(APPEND problems
       "${address_count} addresses and ${name_count} names exported, expected ${expected_count}")
endif()
set(found "")
foreach(entry IN LISTS table_names)
  string(REGEX REPLACE "=.*" "" index "${entry}")
  string(REGEX REPLACE "^[0-9]+=" "" name "${entry}")
  list(APPEND found "${name}")
  list(LENGTH found position)
  math(EXPR position "${position} - 1")
  if(NOT index EQUAL position)
    list(APPEND problems "${name} has ordinal base+${index}, expected base+${position}")
  endif()
endforeach()
set(expected_names "")
foreach(export IN LISTS expected)
  string(REGEX REPLACE "@.*" "" name "${export}")
  list(APPEND expected_names ${name})
endforeach()
if(NOT found STREQUAL expected_names)
  list(APPEND problems "exports [${found}], expected [${expected_names}] in this order")
endif()

# Each export is the stdcall function with its argument bytes.
execute_process(COMMAND ${NM} ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR image_base STREQUAL "")
  message(FATAL_ERROR "${NM} failed on ${DLL}, or no image base: the symbol table is needed")
endif()
foreach(export IN LISTS expected)
  string(REGEX REPLACE "@.*" "" name "${export}")
  list(FIND found "${name}" index)
  if(index LESS 0)
    continue()
  endif()
  set(rva "")
  foreach(entry IN LISTS table_rvas)
    if(entry MATCHES "^${index}=([0-9a-fA-F]+)$")
      set(rva ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(export MATCHES "@")
    set(symbol "_${export}")
    set(kind "stdcall function")
  else()
    set(symbol "${export}")
    set(kind "function")
  endif()
  if(NOT symbols MATCHES "(^|\n)([0-9a-fA-F]+) T ${symbol}\n")
    list(APPEND problems "no ${kind} ${symbol} in the DLL")
    continue()
  endif()
  math(EXPR symbol_rva "0x${CMAKE_MATCH_2} - 0x${image_base}" OUTPUT_FORMAT HEXADECIMAL)
  if(rva STREQUAL "")
    list(APPEND problems "${name} has no export address")
  else()
    math(EXPR export_rva "0x${rva}" OUTPUT_FORMAT HEXADECIMAL)
    if(NOT symbol_rva STREQUAL export_rva)
      list(APPEND problems "${name} exports ${export_rva}, but ${symbol} is at ${symbol_rva}")
    endif()
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "${DLL}:\n  ${report}")
endif()
list(JOIN imports ", " import_list)
message(STATUS "${DLL}: imports ${import_list}; exports ${EXPECTED}, in order")
