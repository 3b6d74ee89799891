# Shared helpers for module CMakeLists files.

# dravik_library(NAME SOURCES ... [DEPS ...] [PUBLIC_INCLUDES ...])
# A static library of firmware code, warnings on, includes rooted at lib/ and the repository.
# The hardware layer is reached through mirt_hal_api: its facade headers ("mirt_hal/<name>.h")
# and nothing of the board behind them (see target/CMakeLists.txt and tools/check-boundary).
function(dravik_library name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_INCLUDES" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_compile_options(${name} PRIVATE ${DRAVIK_WARNINGS})
    target_include_directories(${name} PUBLIC
        ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR} ${A_PUBLIC_INCLUDES})
    target_link_libraries(${name} PUBLIC mirt_hal_api)
    if(A_DEPS)
        target_link_libraries(${name} PUBLIC ${A_DEPS})
    endif()
endfunction()

# Tests, benchmarks and fuzzers may drive the simulated board directly (press keys, read the
# panels, reset the co-processor): they get the board's include root besides the facades.
set(DRAVIK_BOARD_INCLUDE ${PROJECT_SOURCE_DIR}/target)

# dravik_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest binary registered with CTest. Label "tsan" puts it into the ThreadSanitizer run.
function(dravik_test name)
    if(NOT DRAVIK_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE ${DRAVIK_WARNINGS})
    target_include_directories(${name} PRIVATE
        ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR} ${DRAVIK_BOARD_INCLUDE})
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
    # One label per test: "tsan" marks the threaded modules' tests (run again under TSan).
    set(label unit)
    if("tsan" IN_LIST A_LABELS)
        set(label tsan)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${label} TIMEOUT 300)
    if("tsan" IN_LIST A_LABELS)
        add_dependencies(tsan_tests ${name})
    endif()
endfunction()

# dravik_bench(GROUP SOURCES ... [DEPS ...])
# The benchmark binary bench_GROUP, run by `./dravik bench GROUP`. Each figure it prints stands
# beside a baseline measured in the same run.
function(dravik_bench group)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(bench_${group} ${A_SOURCES})
    target_compile_options(bench_${group} PRIVATE ${DRAVIK_WARNINGS})
    target_include_directories(bench_${group} PRIVATE
        ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR} ${DRAVIK_BOARD_INCLUDE})
    target_link_libraries(bench_${group} PRIVATE ${A_DEPS} Threads::Threads)
    add_dependencies(benches bench_${group})
endfunction()

# dravik_firmware_library(NAME SOURCES ... [DEPS ...])
# A service or application library that is part of the firmware image (linked into dravik-sim).
function(dravik_firmware_library name)
    dravik_library(${name} ${ARGN})
    set_property(GLOBAL APPEND PROPERTY DRAVIK_FIRMWARE_LIBS ${name})
endfunction()

# dravik_fuzzer(NAME SOURCES ... [DEPS ...])
# A libFuzzer target (defines LLVMFuzzerTestOneInput), built only in the fuzz flavour
# (clang, -DDRAVIK_FUZZ=ON); `./dravik fuzz` runs each one for a fixed time.
function(dravik_fuzzer name)
    if(NOT DRAVIK_FUZZ)
        return()
    endif()
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(fuzz_${name} ${A_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_include_directories(fuzz_${name} PRIVATE
        ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR} ${DRAVIK_BOARD_INCLUDE})
    target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS} Threads::Threads)
    add_dependencies(fuzzers fuzz_${name})
endfunction()
