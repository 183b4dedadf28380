# The embedded UI: a build step packs the UI folder (ui/dist with -DUI=ON, else the fixture
# pages) into one blob that the assembler links in with .incbin (target tdx_assets).
enable_language(ASM)
if(UI)
  set(TDX_UI_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
else()
  set(TDX_UI_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures/ui)
endif()
set(TDX_UI_BLOB ${CMAKE_BINARY_DIR}/generated/ui_assets.bin)

add_executable(tdx_pack_assets ${CMAKE_SOURCE_DIR}/src/main/tools/pack_assets.cpp)
target_include_directories(tdx_pack_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tdx_pack_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

file(GLOB_RECURSE TDX_UI_FILES CONFIGURE_DEPENDS ${TDX_UI_DIR}/*)
add_custom_command(
  OUTPUT ${TDX_UI_BLOB}
  COMMAND tdx_pack_assets ${TDX_UI_DIR} ${TDX_UI_BLOB}
  DEPENDS tdx_pack_assets ${TDX_UI_FILES}
  COMMENT "Packing the UI assets from ${TDX_UI_DIR}"
  VERBATIM)

configure_file(${CMAKE_SOURCE_DIR}/src/main/embedded/assets_blob.S.in ${CMAKE_BINARY_DIR}/generated/assets_blob.S @ONLY)
add_library(tdx_assets STATIC ${CMAKE_BINARY_DIR}/generated/assets_blob.S)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/assets_blob.S PROPERTIES OBJECT_DEPENDS ${TDX_UI_BLOB})
target_compile_definitions(tdx_assets INTERFACE TDX_UI_DIR="${TDX_UI_DIR}")
