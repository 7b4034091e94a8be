/*
 * Supplies the fallback accessor bodies that every message kind inherits unless it overrides them.
 * Const reads return references to shared empty constants, and writable vector or map views return
 * a per-thread scratch container. The object helpers and the list's bounds-checked lookup are also
 * here.
 */
#include "net/sio/sio_message.h"

namespace sio
{

namespace
{
// Shared empty values that the fallback accessors return by reference, so callers always get a
// reference that outlives the call.
std::string const kEmptyString;
std::shared_ptr<const std::string> const kNoBinary;
std::vector<message::ptr> const kEmptyVector;
std::map<std::string, message::ptr> const kEmptyMap;
message::ptr const kNullPtr;
} // namespace

std::string const& message::get_string() const { return kEmptyString; }
std::shared_ptr<const std::string> const& message::get_binary() const { return kNoBinary; }
std::vector<message::ptr> const& message::get_vector() const { return kEmptyVector; }
std::map<std::string, message::ptr> const& message::get_map() const { return kEmptyMap; }

// Writable views on a value of another kind hand out a scratch container that
// is emptied on every call, so a caller that writes into it changes nothing.
std::vector<message::ptr>& message::get_vector()
{
    // thread_local gives each thread its own scratch, so one thread's writes never appear in
    // another thread's view.
    thread_local std::vector<message::ptr> scratch;
    scratch.clear();
    return scratch;
}

std::map<std::string, message::ptr>& message::get_map()
{
    thread_local std::map<std::string, message::ptr> scratch;
    scratch.clear();
    return scratch;
}

bool message::has(std::string const& key) const
{
    if (_flag != flag_object)
        return false;
    auto const& m = static_cast<message const*>(this)->get_map();
    return m.find(key) != m.end();
}

message::ptr const& message::at(std::string const& key) const
{
    if (_flag != flag_object)
        return kNullPtr;
    auto const& m = static_cast<message const*>(this)->get_map();
    auto it = m.find(key);
    // A missing key gives a reference to the shared null pointer; nothing is inserted into the
    // map.
    return it == m.end() ? kNullPtr : it->second;
}

message::ptr const& message::list::at(size_t i) const { return i < _v.size() ? _v[i] : kNullPtr; }

message::ptr message::list::to_array_message() const
{
    auto a = array_message::create();
    // Copies the pointers, not the values: the array and the list share each element message.
    a->get_vector() = _v;
    return a;
}

} // namespace sio
