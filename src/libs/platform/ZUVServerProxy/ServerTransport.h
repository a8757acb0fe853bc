#pragma once

#include <memory>

class IRequest;

//! Where sent requests go: the simulated server, a test's recorder, or a real connection.
//!
//! deliver() is called on the sending thread, concurrently from several threads, with no lock of the proxy
//! held; the request is the transport's own copy and may be kept.
class ServerTransport {
public:
    virtual ~ServerTransport();

    virtual void deliver(std::shared_ptr<const IRequest> request) = 0;

    //! Installs the transport every later Send() uses (nullptr: none) and returns the one it replaces.
    //! Thread-safe; a Send() already under way finishes on the transport it started with.
    static std::shared_ptr<ServerTransport> install(std::shared_ptr<ServerTransport> transport);

    //! The installed transport, or nullptr.
    static std::shared_ptr<ServerTransport> installed();
};
