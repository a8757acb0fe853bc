#pragma once

#include <functional>

//! The end of the process for work that must finish while Qt is still whole: background threads that touch Qt,
//! and data still waiting to be written.
//!
//! A host that quits with exit() never destroys the application object on main's stack, so neither its post
//! routines nor aboutToQuit run; static destructors then run after the Qt globals that were created later than
//! their objects, while other threads may still be using those globals. The handlers registered here run once,
//! on the first of:
//!   - the destruction of the QCoreApplication (a normal end of main);
//!   - exit() called on the application's thread, before any object of static storage duration is destroyed;
//!   - a std::atexit handler, for exit() called on another thread (runs among the static destructors, in
//!     reverse order of registration: an early registration makes it late).
//! Handlers run in reverse order of registration; then the HTTP layer shuts down (ZuvUtils::ZuvHttp::shutdown).
class ZuvNetworkExit {
public:
    //! Adds work for the end of the process; it runs once, on the thread that ends the process, and must not
    //! wait for the event loop of any thread (none runs any more on exit()). Once the end has begun, handler runs
    //! at once. Thread-safe; best called once the QCoreApplication exists.
    static void addHandler(std::function<void()> handler);
    //! Installs the hooks above. Called by addHandler() and by the HTTP layer; a call made before the
    //! QCoreApplication exists installs only the std::atexit fallback, a later call adds the rest.
    static void install();
    //! Runs the handlers and the HTTP shutdown now, once; later calls do nothing.
    static void run();
    //! True once run() has begun.
    static bool hasBegun();
};
