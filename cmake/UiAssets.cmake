# The embedded UI: a build step packs a UI folder into one blob that the assembler links in
# with .incbin. tdx_assets holds ui/dist with -DUI=ON, else the fixture pages. A test build
# also packs ui/dist into tdx_assets_ui for the launcher with the real UI: the two launchers
# differ only in this object.
enable_language(ASM)

add_executable(tdx_pack_assets ${CMAKE_SOURCE_DIR}/src/main/tools/pack_assets.cpp)
target_include_directories(tdx_pack_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tdx_pack_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# tdx_ui_assets(<target> <ui folder>): a static library with the packed folder.
function(tdx_ui_assets target dir)
  set(blob ${CMAKE_BINARY_DIR}/generated/${target}.bin)
  set(asm ${CMAKE_BINARY_DIR}/generated/${target}.S)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  add_custom_command(
    OUTPUT ${blob}
    COMMAND tdx_pack_assets ${dir} ${blob}
    DEPENDS tdx_pack_assets ${files}
    COMMENT "Packing the UI assets from ${dir}"
    VERBATIM)
  set(TDX_UI_BLOB ${blob})
  configure_file(${CMAKE_SOURCE_DIR}/src/main/embedded/assets_blob.S.in ${asm} @ONLY)
  add_library(${target} STATIC ${asm})
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${blob})
endfunction()

if(UI)
  set(TDX_UI_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
else()
  set(TDX_UI_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures/ui)
endif()
tdx_ui_assets(tdx_assets ${TDX_UI_DIR})
# Looked for again at each build, so a ui/dist built later joins the tree.
file(GLOB TDX_UI_BUILT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
if(TESTS AND NOT UI AND TDX_UI_BUILT)
  tdx_ui_assets(tdx_assets_ui ${CMAKE_SOURCE_DIR}/ui/dist)
endif()
