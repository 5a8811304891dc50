// The display probe: one connection to the X server through the same library the toolkit
// uses for it, loaded only for this question, so the program needs no X library to build.
#include "shell/display.h"

#include <dlfcn.h>

namespace display {

bool canOpenX(const QByteArray& name)
{
    if (name.isEmpty()) return false;
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!xcb) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool open = false;
    if (connect && hasError && disconnect) {
        // A failed connection is still an object to give back.
        void* connection = connect(name.constData(), nullptr);
        open = connection && hasError(connection) == 0;
        if (connection) disconnect(connection);
    }
    ::dlclose(xcb);
    return open;
}

} // namespace display
