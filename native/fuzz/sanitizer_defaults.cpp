// Compiled-in sanitizer defaults for the sanitizer build: every report goes
// to a file under the build's sanitizer-reports/ directory (one per process),
// whatever environment the process was started with. ASAN_OPTIONS and
// UBSAN_OPTIONS, when set, still take precedence.
extern "C" {
__attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "log_path=" FQ_SANITIZER_LOG ":detect_stack_use_after_return=1:strict_string_checks=1:"
         "check_initialization_order=1:detect_leaks=1";
}
__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "log_path=" FQ_SANITIZER_LOG ":print_stacktrace=1:halt_on_error=1";
}
__attribute__((used, visibility("default"))) const char* __lsan_default_options() {
  return "log_path=" FQ_SANITIZER_LOG;
}
}
