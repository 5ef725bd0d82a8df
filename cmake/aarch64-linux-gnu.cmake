# Cross build for 64-bit ARM with Debian's aarch64 cross compiler (g++-aarch64-linux-gnu). What it
# builds runs on the build machine under qemu's user-mode emulator, so CTest runs the tests as it
# would run them natively, and JUCE's build steps that run a built program (the plug-ins'
# manifests) work too. Used by `make test-arm64` and `make build-arm64` (scripts/setup-arm64.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Headers and libraries of the target only; programs of the build machine. The plug-in's
# libraries (ALSA, X11, FreeType, ...) come from Debian's arm64 packages, which multiarch puts
# beside the build machine's: /usr/lib/aarch64-linux-gnu, found through the root.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the target")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C library of the cross compiler's own loader comes first: Debian's arm64 packages, which
# `make build-arm64` installs, bring a newer build of it, and the two mixed hang at start-up.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
