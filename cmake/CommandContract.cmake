# The command contract: the table of every command's argument keys and the shapes its handler
# reads them as, generated from the handlers' sources. tdx_command_contract_scan finds the
# readers and writes a source that names each reader's type as the handler does; compiled into
# tdx_command_contract, the compiler decides each type and its shape. The table itself is kept
# in ui/src/test/commandContract.json for the UI's test bridges (the UI's tests run before and
# without a C++ build); the test command-contract fails when that file is not the current table,
# and `cmake --build <dir> --target command_contract` writes it again.
add_executable(tdx_command_contract_scan ${CMAKE_SOURCE_DIR}/src/main/tools/command_contract_scan.cpp)

set(TDX_CONTRACT_READERS ${CMAKE_BINARY_DIR}/generated/command_contract_readers.cpp)
add_custom_command(
  OUTPUT ${TDX_CONTRACT_READERS}
  COMMAND tdx_command_contract_scan ${CMAKE_SOURCE_DIR} ${TDX_CONTRACT_READERS}
  DEPENDS tdx_command_contract_scan ${TDX_CORE_SOURCES}
  COMMENT "Finding the command handlers' argument readers"
  VERBATIM)

add_executable(tdx_command_contract ${CMAKE_SOURCE_DIR}/src/main/tools/command_contract.cpp ${TDX_CONTRACT_READERS})
target_link_libraries(tdx_command_contract PRIVATE tdx_core)
# The generated source includes every command module's header and runs once per build: compiled
# without optimisation or debug information it takes half the time (15 s against 31 s cold).
set_source_files_properties(${TDX_CONTRACT_READERS} PROPERTIES COMPILE_OPTIONS "-O0;-g0" SKIP_PRECOMPILE_HEADERS ON)
tdx_precompile(tdx_command_contract REUSE_FROM tdx_core)

set(TDX_CONTRACT_TABLE ${CMAKE_SOURCE_DIR}/ui/src/test/commandContract.json)
add_custom_target(command_contract
  COMMAND tdx_command_contract --write ${TDX_CONTRACT_TABLE}
  DEPENDS tdx_command_contract
  COMMENT "Writing the command contract to ui/src/test/commandContract.json"
  VERBATIM)
