# The two builds of the test run, shared by scripts/test and scripts/fuzz
# (sourced, not run).

# The optimised build: g++ 12. No debug information in the test builds: it is
# a third of the compile time of the heaviest translation units.
TAVRO_PLAIN_BUILD=(build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")

# AddressSanitizer + UndefinedBehaviorSanitizer, with the libFuzzer targets on
# the same hub core: clang 16 builds it in about half of g++ 12's time at -O0,
# and the fuzz targets need clang anyway. Line tables only, for the reports;
# lld links the 300 MB test programs in a quarter of GNU ld's time.
TAVRO_SANITIZER_BUILD=(build-asan -DCMAKE_BUILD_TYPE=Debug
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16
  -DTAVRO_SANITIZE=ON -DTAVRO_BUILD_FUZZ=ON -DTAVRO_BUILD_BENCH=OFF
  -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-gline-tables-only"
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)

# Builds run with a malloc that keeps what it has taken (no trimming, a large
# top pad) on transparent huge pages: clang and the linkers allocate through
# malloc, and on these virtual machines giving memory back and faulting it in
# again costs a quarter of their CPU time. g++ has its own allocator and is
# unaffected either way.
build_tree() {
  GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.trim_threshold=1073741824:glibc.malloc.top_pad=67108864:glibc.malloc.mmap_threshold=1073741824 \
    cmake --build "$@"
}

configure() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja -DTAVRO_WERROR=ON "$@"
}

# Fake stacks for use-after-return (on by default in clang 16's runtime, off in
# g++ 12's) double the cost of the runs and find nothing here that the other
# checks miss. llvm-16 brings the symbolizer for file and line in the traces.
sanitizer_environment() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
}
