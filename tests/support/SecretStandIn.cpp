// A stand-in of libsecret's password lookup, loaded in the library's place (LD_LIBRARY_PATH) as a
// Secret Service of the test's own. COURSEKIT_TEST_KEYRING is "APPLICATION=PASSWORD": the one item
// that the keyring holds; without it no service answers, as on a machine without a desktop.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {

struct GError {
    std::uint32_t domain;
    int code;
    char* message;
};

char* secret_password_lookup_sync(const void* schema, void* cancellable, GError** error, ...) {
    (void)schema;
    (void)cancellable;
    const char* keyring = getenv("COURSEKIT_TEST_KEYRING");
    if (!keyring) {
        auto* e = static_cast<GError*>(std::calloc(1, sizeof(GError)));
        e->message = strdup("The name org.freedesktop.secrets was not provided by any .service files");
        *error = e;
        return NULL;
    }
    const char* application = NULL;
    va_list args;
    va_start(args, error);
    for (const char* name = va_arg(args, const char*); name; name = va_arg(args, const char*)) {
        const char* value = va_arg(args, const char*);
        if (strcmp(name, "application") == 0) application = value;
    }
    va_end(args);
    const char* eq = std::strchr(keyring, '=');
    if (!application || !eq || strlen(application) != static_cast<std::size_t>(eq - keyring) ||
        strncmp(keyring, application, static_cast<std::size_t>(eq - keyring)) != 0)
        return NULL;
    return strdup(eq + 1);
}

void secret_password_free(char* password) { free(password); }

void g_error_free(GError* error) {
    free(error->message);
    free(error);
}

}  // extern "C"
