# Cross build for the camera's main processor (32-bit ARM, hard float, glibc).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Where qemu-arm finds the ARM loader and libraries.
set(CAMERA_ARM_SYSROOT /usr/arm-linux-gnueabihf CACHE PATH "ARM loader and library prefix for qemu-arm")
# The loader and the C library of the cross compiler's build, also where a multiarch
# libc6:armhf (which libsodium-dev:armhf brings) lies in /lib/arm-linux-gnueabihf.
set(CAMERA_ARM_LIBRARY_PATH LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf -E ${CAMERA_ARM_LIBRARY_PATH})
