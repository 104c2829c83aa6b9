# Every third-party dependency is found here once, so that the targets below share them.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network WebSockets DBus Concurrent Gui Widgets Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets DBus)
find_package(Qt6Keychain REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-sdp-1.0 gstreamer-rtp-1.0 gstreamer-webrtc-1.0)
pkg_check_modules(NICE REQUIRED IMPORTED_TARGET nice)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xtst xres xrandr xext xfixes xcb xcb-shm xcb-xfixes xcb-randr)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
