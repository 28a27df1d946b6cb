#include "cipher/password_cipher.h"

#include <cstdlib>

#ifndef MV_PASSWORD_KEY
#error "MV_PASSWORD_KEY must be defined by the build (cipher/CMakeLists.txt)"
#endif

namespace mv {

// Read at every call rather than once, so there is no hidden first-use order;
// nothing in the program changes its own environment.
std::string PasswordKey() {
    const char* fromEnvironment = std::getenv("MARVOLT_PASSWORD_KEY");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return MV_PASSWORD_KEY;
}

}  // namespace mv
