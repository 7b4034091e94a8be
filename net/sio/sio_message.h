// Values carried by socket.io events.
//
// Every accessor is lenient: reading a value of another kind gives 0, false,
// an empty text, an empty list/map or no binary, never an error. An integer
// read as a double gives its value; nothing else converts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sio
{

// Base of the value kinds. The flag set at construction says which subclass an object is, so
// callers switch on get_flag instead of casting. Each subclass overrides only the accessors of its
// own kind.
class message
{
public:
    enum flag
    {
        flag_integer = 0,
        flag_double = 1,
        flag_string = 2,
        flag_binary = 3,
        flag_array = 4,
        flag_object = 5,
        flag_boolean = 6,
        flag_null = 7
    };

    using ptr = std::shared_ptr<message>;
    class list;

    virtual ~message() = default;

    flag get_flag() const { return _flag; }

    virtual int64_t get_int() const { return 0; }
    virtual double get_double() const { return 0.0; }
    virtual bool get_bool() const { return false; }
    virtual std::string const& get_string() const;
    virtual std::shared_ptr<const std::string> const& get_binary() const;
    // The non-const overloads let array_message and object_message be filled in place. On any
    // other kind they return a scratch container whose contents are discarded on the next call.
    virtual std::vector<ptr>& get_vector();
    virtual std::vector<ptr> const& get_vector() const;
    virtual std::map<std::string, ptr>& get_map();
    virtual std::map<std::string, ptr> const& get_map() const;

    // Object helpers; false / a null pointer for anything but an object.
    bool has(std::string const& key) const;
    // The reference stays valid while the object and that entry are unchanged. A missing key or a
    // non-object refers to a shared null pointer.
    ptr const& at(std::string const& key) const;

protected:
    // Protected, so only subclasses set the flag; each subclass shown passes the flag of its own
    // kind.
    explicit message(flag f) : _flag(f) {}

private:
    flag _flag;
};

class null_message : public message
{
public:
    null_message() : message(flag_null) {}
    static message::ptr create() { return std::make_shared<null_message>(); }
};

class int_message : public message
{
public:
    explicit int_message(int64_t v) : message(flag_integer), _v(v) {}
    static message::ptr create(int64_t v) { return std::make_shared<int_message>(v); }
    int64_t get_int() const override { return _v; }
    // Lets a reader that wants a number accept both integers and doubles. A double read with
    // get_int still gives 0.
    double get_double() const override { return static_cast<double>(_v); }

private:
    int64_t _v;
};

class double_message : public message
{
public:
    explicit double_message(double v) : message(flag_double), _v(v) {}
    static message::ptr create(double v) { return std::make_shared<double_message>(v); }
    double get_double() const override { return _v; }

private:
    double _v;
};

class bool_message : public message
{
public:
    explicit bool_message(bool v) : message(flag_boolean), _v(v) {}
    static message::ptr create(bool v) { return std::make_shared<bool_message>(v); }
    bool get_bool() const override { return _v; }

private:
    bool _v;
};

class string_message : public message
{
public:
    explicit string_message(std::string v) : message(flag_string), _v(std::move(v)) {}
    static message::ptr create(std::string v) { return std::make_shared<string_message>(std::move(v)); }
    std::string const& get_string() const override { return _v; }

private:
    std::string _v;
};

// Binary data travels as a socket.io attachment. A binary message may hold no
// data (a null pointer); such a value is sent as an empty attachment.
class binary_message : public message
{
public:
    explicit binary_message(std::shared_ptr<const std::string> v) : message(flag_binary), _v(std::move(v)) {}
    static message::ptr create(std::shared_ptr<const std::string> v)
    {
        return std::make_shared<binary_message>(std::move(v));
    }
    std::shared_ptr<const std::string> const& get_binary() const override { return _v; }

private:
    std::shared_ptr<const std::string> _v;
};

class array_message : public message
{
public:
    array_message() : message(flag_array) {}
    static message::ptr create() { return std::make_shared<array_message>(); }

    std::vector<message::ptr>& get_vector() override { return _v; }
    std::vector<message::ptr> const& get_vector() const override { return _v; }

    // A null pointer is skipped rather than stored, while the text and binary overloads always
    // append exactly one element.
    void push(message::ptr const& m) { if (m) _v.push_back(m); }
    void push(std::string const& text) { _v.push_back(string_message::create(text)); }
    void push(std::shared_ptr<const std::string> const& bin) { _v.push_back(binary_message::create(bin)); }

private:
    std::vector<message::ptr> _v;
};

class object_message : public message
{
public:
    object_message() : message(flag_object) {}
    static message::ptr create() { return std::make_shared<object_message>(); }

    std::map<std::string, message::ptr>& get_map() override { return _v; }
    std::map<std::string, message::ptr> const& get_map() const override { return _v; }

    // A null pointer leaves the map unchanged, including any earlier value under that key. The
    // text and binary overloads replace an existing key.
    void insert(std::string const& key, message::ptr const& m) { if (m) _v[key] = m; }
    void insert(std::string const& key, std::string const& text) { _v[key] = string_message::create(text); }
    void insert(std::string const& key, std::shared_ptr<const std::string> const& bin)
    {
        _v[key] = binary_message::create(bin);
    }

private:
    std::map<std::string, message::ptr> _v;
};

// The arguments of one event, in order.
class message::list
{
public:
    list() = default;
    // Lets nullptr be passed for "no arguments", giving an empty list.
    list(std::nullptr_t) {}
    // Implicit, so a single value, text or binary can be passed wherever a list is expected. A
    // null pointer gives an empty list.
    list(message::ptr const& m) { if (m) _v.push_back(m); }
    list(std::string const& text) { _v.push_back(string_message::create(text)); }
    // Needed so a string literal converts to a list directly; going through std::string would take
    // a second user-defined conversion, which an implicit conversion cannot chain.
    list(char const* text) { _v.push_back(string_message::create(text)); }
    list(std::shared_ptr<const std::string> const& bin) { _v.push_back(binary_message::create(bin)); }
    // Same reason for a pointer to non-const data, whose conversion to a pointer to const is
    // itself user-defined.
    list(std::shared_ptr<std::string> const& bin) { _v.push_back(binary_message::create(bin)); }
    list(std::initializer_list<message::ptr> items)
    {
        // Null pointers in the initializer list are dropped, so {a, nullptr, b} gives two
        // elements.
        for (auto const& m : items)
            if (m) _v.push_back(m);
    }

    void push(message::ptr const& m) { if (m) _v.push_back(m); }
    void push(std::string const& text) { _v.push_back(string_message::create(text)); }
    void push(std::shared_ptr<const std::string> const& bin) { _v.push_back(binary_message::create(bin)); }
    void insert(size_t pos, message::ptr const& m)
    {
        // A position past the end appends: insert(7, m) on a two-element list puts m at index 2.
        if (m) _v.insert(_v.begin() + static_cast<std::ptrdiff_t>(pos < _v.size() ? pos : _v.size()), m);
    }

    size_t size() const { return _v.size(); }
    bool empty() const { return _v.empty(); }
    // Out of range gives a null pointer.
    message::ptr const& at(size_t i) const;
    // Same bounds check as at: an out-of-range index gives a reference to a shared null pointer
    // rather than reading past the end.
    message::ptr const& operator[](size_t i) const { return at(i); }
    std::vector<message::ptr> const& get_vector() const { return _v; }

    // Builds a new array_message whose elements are the same message objects as the list's.
    message::ptr to_array_message() const;

private:
    std::vector<message::ptr> _v;
};

} // namespace sio
