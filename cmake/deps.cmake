# Every library the backend links, gathered in one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(tl-expected REQUIRED)
pkg_check_modules(DEPS REQUIRED IMPORTED_TARGET
  sqlite3 libsecret-1 glib-2.0 gio-2.0 vips libjpeg libturbojpeg libpng libwebp libexif
  libqrencode libbrotlidec libbrotlienc icu-uc icu-i18n blkid
  gtk+-3.0 webkit2gtk-4.1 xlsxwriter libzip libxml-2.0 freexl tesseract lept zlib libdeflate)

add_library(quillmar_deps INTERFACE)
target_link_libraries(quillmar_deps INTERFACE
  fmt::fmt nlohmann_json::nlohmann_json OpenSSL::Crypto OpenSSL::SSL CURL::libcurl
  tl::expected PkgConfig::DEPS Threads::Threads ${CMAKE_DL_LIBS})
# cpp-httplib serves the test harness and the loopback test servers.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(quillmar_httplib INTERFACE)
target_link_libraries(quillmar_httplib INTERFACE PkgConfig::HTTPLIB)
# ONNX Runtime's C headers only: the library itself is opened at run time from models/.
target_include_directories(quillmar_deps SYSTEM INTERFACE
  ${CMAKE_SOURCE_DIR}/third_party/onnxruntime/include)
