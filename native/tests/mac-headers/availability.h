// Availability as the macOS SDK states it, for the declarations of this
// folder: a use newer than the deployment target, unguarded, is then an
// error under -Werror=unguarded-availability-new.
#pragma once

#define FQ_MACOS(version) __attribute__((availability(macos, introduced = version)))
