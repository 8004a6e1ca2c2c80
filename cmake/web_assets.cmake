# The web interface embedded in the program.
#
# With web/package.json and its installed node_modules, the page is built with `npm run build`
# into web/dist (again only when a web source changes) and that folder is embedded. Otherwise,
# or with QUILLMAR_WEB_BUILD=OFF (quick test builds), the small page in web/minimal is embedded.
# Each file is brotli-compressed into generated/web_assets_table.cpp, compiled into the library.

option(QUILLMAR_WEB_BUILD "Build and embed the web interface from web/ when its npm dependencies are installed" ON)

set(QUILLMAR_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(WEB_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/web_assets_table.cpp)
set(WEB_ASSET_STAMP ${CMAKE_BINARY_DIR}/generated/web_assets_table.stamp)

add_executable(quillmar_web_asset_table ${CMAKE_SOURCE_DIR}/tools/web_asset_table/web_asset_table.cpp)
target_link_libraries(quillmar_web_asset_table PRIVATE PkgConfig::DEPS OpenSSL::Crypto)

if(QUILLMAR_WEB_BUILD AND EXISTS ${QUILLMAR_WEB_DIR}/package.json AND EXISTS ${QUILLMAR_WEB_DIR}/node_modules)
  find_program(NPM_PROGRAM npm REQUIRED)
  file(GLOB_RECURSE WEB_SOURCES CONFIGURE_DEPENDS
    ${QUILLMAR_WEB_DIR}/src/* ${QUILLMAR_WEB_DIR}/public/*)
  file(GLOB WEB_TOP_FILES CONFIGURE_DEPENDS
    ${QUILLMAR_WEB_DIR}/index.html ${QUILLMAR_WEB_DIR}/package.json ${QUILLMAR_WEB_DIR}/package-lock.json
    ${QUILLMAR_WEB_DIR}/*.config.* ${QUILLMAR_WEB_DIR}/tsconfig*.json)
  set(WEB_BUILD_STAMP ${CMAKE_BINARY_DIR}/generated/web_dist.stamp)
  add_custom_command(
    OUTPUT ${WEB_BUILD_STAMP}
    COMMAND ${NPM_PROGRAM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${WEB_BUILD_STAMP}
    WORKING_DIRECTORY ${QUILLMAR_WEB_DIR}
    DEPENDS ${WEB_SOURCES} ${WEB_TOP_FILES}
    COMMENT "Building the web interface (npm run build)"
    VERBATIM)
  set(WEB_EMBED_DIR ${QUILLMAR_WEB_DIR}/dist)
  set(WEB_EMBED_DEPENDS ${WEB_BUILD_STAMP})
else()
  set(WEB_EMBED_DIR ${QUILLMAR_WEB_DIR}/minimal)
  file(GLOB_RECURSE WEB_EMBED_DEPENDS CONFIGURE_DEPENDS ${WEB_EMBED_DIR}/*)
endif()
message(STATUS "Embedded web interface: ${WEB_EMBED_DIR}")

add_custom_command(
  OUTPUT ${WEB_ASSET_STAMP}
  BYPRODUCTS ${WEB_ASSET_TABLE}
  COMMAND quillmar_web_asset_table ${WEB_EMBED_DIR} ${WEB_ASSET_TABLE} ${WEB_ASSET_STAMP}
  DEPENDS quillmar_web_asset_table ${WEB_EMBED_DEPENDS}
  COMMENT "Embedding the web interface from ${WEB_EMBED_DIR}"
  VERBATIM)
add_custom_target(quillmar_web_assets DEPENDS ${WEB_ASSET_STAMP})
target_sources(quillmar_shell PRIVATE ${WEB_ASSET_TABLE})
add_dependencies(quillmar_shell quillmar_web_assets)
