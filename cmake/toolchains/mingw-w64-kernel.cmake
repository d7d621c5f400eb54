# Cross toolchain for the Windows x64 kernel-mode image: Debian's mingw-w64 (win32 thread
# model), its ddk headers and import libraries.
#
# Everything is compiled freestanding: no C++ runtime, no exceptions or RTTI, no thread-safe
# statics (the guard functions would need the runtime), no red zone (interrupts reuse the
# kernel stack), and SSE2 only, since extended processor state (AVX) must be saved by the
# kernel's own rules before use. Stack frames stay under a page: the kernel stack is small.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VIDREL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VIDREL_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${VIDREL_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${VIDREL_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${VIDREL_MINGW_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${VIDREL_MINGW_PREFIX}-objdump)
set(CMAKE_NM ${VIDREL_MINGW_PREFIX}-nm)

set(CMAKE_FIND_ROOT_PATH /usr/${VIDREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The compiler checks cannot link a program without a C runtime.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -mno-stack-arg-probe: kernel stacks are resident, so frames need no page probes (__chkstk).
# -funwind-tables: .pdata/.xdata, which the kernel's stack walks and exception dispatch read.
# -fno-use-cxa-atexit: a static object with a destructor would need atexit, which the image
# does not have, so it fails the link instead of being left uncalled.
string(JOIN " " vidrel_kernel_flags
  -ffreestanding -fno-common -fno-stack-protector -mno-red-zone -mno-stack-arg-probe
  -mno-avx -mno-avx2 -mno-avx512f -fno-asynchronous-unwind-tables -funwind-tables
  -Wframe-larger-than=4096)
set(CMAKE_C_FLAGS_INIT "${vidrel_kernel_flags}")
set(CMAKE_CXX_FLAGS_INIT
    "${vidrel_kernel_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
