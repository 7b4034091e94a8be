// One socket.io namespace on a client's connection.
#pragma once

#include "net/sio/sio_message.h"

#include <functional>
#include <memory>
#include <string>

namespace sio
{

class client_impl;

// A received event, as handed to an event handler.
class event
{
public:
    event(std::string nsp, std::string name, message::list messages)
        : _nsp(std::move(nsp)), _name(std::move(name)), _messages(std::move(messages))
    {
    }

    std::string const& get_nsp() const { return _nsp; }
    std::string const& get_name() const { return _name; }
    // The first argument, or a null pointer when the event has none.
    message::ptr const& get_message() const { return _messages.at(0); }
    message::list const& get_messages() const { return _messages; }
    // Acknowledgements are not supported: always false.
    bool need_ack() const { return false; }

private:
    std::string _nsp;
    std::string _name;
    message::list _messages;
};

class socket
{
public:
    using ptr = std::shared_ptr<socket>;
    using event_listener = std::function<void(event&)>;
    using event_listener_aux =
        std::function<void(std::string const& name, message::ptr const& first, bool need_ack, message::list& ack)>;

    ~socket();
    socket(socket const&) = delete;
    socket& operator=(socket const&) = delete;

    // Registers the handler for an event name, replacing an earlier one. Safe to
    // call from any thread, also while the network thread dispatches.
    void on(std::string const& event_name, event_listener handler);
    void on(std::string const& event_name, event_listener_aux handler);
    void off(std::string const& event_name);
    void off_all();

    // Sends an event from any thread, without acknowledgement. Until the server
    // has acknowledged this namespace, emits wait in a bounded queue and go out
    // in order once it has; when the queue is full the new emit is dropped
    // (and logged). False when the emit was dropped.
    bool emit(std::string const& event_name, message::list const& args = nullptr);

    // Live data: emits made while this namespace is not connected are dropped
    // instead of waiting, and what still waits when it goes down is dropped,
    // so nothing of an earlier connection goes out on the next one.
    void set_live_only(bool on);

    std::string const& get_namespace() const { return _nsp; }
    // True while the server has this namespace connected.
    bool connected() const;

private:
    friend class client_impl;
    struct state;
    socket(std::weak_ptr<client_impl> owner, std::string nsp);

    std::weak_ptr<client_impl> _owner;
    std::string _nsp;
    std::unique_ptr<state> _state;
};

} // namespace sio
