// Which OS file serves sys.h in this test program: the build compiles this
// file once per test program, naming it in FQ_OS_FILE.
#include "fixture.h"

namespace fqtest {
OsFile os_file() { return OsFile::FQ_OS_FILE; }
}  // namespace fqtest
