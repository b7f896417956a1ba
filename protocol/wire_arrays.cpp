/* Readers and writers of the service's two array types for the gSOAP runtime.
 * The array child is recognised by its local name, whatever its prefix or
 * namespace; its members are taken in document order whatever their names.
 * A count announced with SOAP-ENC:arrayType caps how many members are taken
 * but never sizes an allocation: memory grows only with members really
 * received, so a reply that announces billions of items costs nothing. The
 * plain empty members of a text array share one empty text, so that each
 * costs the array its pointer and no allocation of its own. */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/wire_children.h"
#include "soapH.h"

namespace {

struct FreeDeleter {
    void operator()(void *block) const { free(block); }
};

/* The member count announced in the arrayType text ("xsd:long[3]"), or -1
 * when there is none or it is not a single plain count. */
int64_t announced_count(const struct soap *soap)
{
    const char *open = strrchr(soap->arraySize, '[');
    const char *digits = open != nullptr ? open + 1 : soap->arraySize;
    int64_t count = 0;
    const char *p = digits;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (count > (INT64_MAX - 9) / 10)
            return -1;
        count = count * 10 + (*p - '0');
    }
    if (p == digits || (*p != ']' && *p != '\0'))
        return -1;
    return count;
}

/* Collects members in a heap buffer that grows with what was received. */
template <typename T> class MemberBuffer {
  public:
    bool push(const T &member)
    {
        if (count_ == capacity_) {
            size_t capacity = capacity_ ? capacity_ * 2 : 64;
            T *grown = static_cast<T *>(realloc(data_.get(), capacity * sizeof(T)));
            if (grown == nullptr)
                return false;
            data_.release();
            data_.reset(grown);
            capacity_ = capacity;
        }
        data_.get()[count_++] = member;
        return true;
    }
    size_t count() const { return count_; }
    /* A copy in the runtime's per-call memory (null for no members). */
    T *copy_to(struct soap *soap) const
    {
        if (count_ == 0)
            return nullptr;
        T *copy = static_cast<T *>(soap_malloc(soap, count_ * sizeof(T)));
        if (copy != nullptr)
            memcpy(copy, data_.get(), count_ * sizeof(T));
        return copy;
    }

  private:
    std::unique_ptr<T, FreeDeleter> data_;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

/* Reads the members of an array element whose start has been read, up to its
 * end tag. read_member reads one member into its argument and returns false
 * with soap->error set (SOAP_NO_TAG at the end of the members). */
template <typename T, typename ReadMember>
bool read_members(struct soap *soap, MemberBuffer<T> &members, ReadMember read_member)
{
    int64_t cap = announced_count(soap);
    for (;;) {
        if (cap >= 0 && static_cast<int64_t>(members.count()) >= cap)
            break;
        T member{};
        if (!read_member(member)) {
            if (soap->error != SOAP_NO_TAG)
                return false;
            soap->error = SOAP_OK;
            break;
        }
        if (!members.push(member)) {
            soap->error = SOAP_EOM;
            return false;
        }
        if (members.count() > soap->maxoccurs) {
            soap->error = SOAP_OCCURS;
            return false;
        }
    }
    return true;
}

/* Whether the next member is a plain empty element (<item/>: no type, no
 * nil, no reference); if so it is taken. Such a member reads as an empty
 * text, which the array then shares instead of allocating one per member.
 * false with soap->error set when no member follows. */
bool take_plain_empty_member(struct soap *soap, bool &taken)
{
    taken = false;
    if (!wire_child_is_next(soap, nullptr))
        return false;
    if (soap->body || soap->null || *soap->id != '\0' || *soap->href != '\0' || *soap->type != '\0')
        return true;
    if (soap_element_begin_in(soap, nullptr, 1, nullptr) != SOAP_OK)
        return false;
    taken = true;
    return true;
}

/* The start of an array element; false with soap->error set when it is not
 * one, or names an incompatible type. */
bool begin_array(struct soap *soap, const char *tag, const char *type, const char *member_type)
{
    if (!wire_child_is_next(soap, tag) || soap_element_begin_in(soap, nullptr, 1, nullptr))
        return false;
    /* A type, when given, must be this array's or an encoded array of its members. */
    bool typed_as_array = soap_match_tag(soap, soap->type, "SOAP-ENC:Array") == SOAP_OK &&
                          (*soap->arrayType == '\0' || soap_match_array(soap, member_type) == SOAP_OK);
    if (*soap->type && soap_match_tag(soap, soap->type, type) != SOAP_OK && !typed_as_array) {
        soap->error = SOAP_TYPE;
        return false;
    }
    return true;
}

/* The slot that receives an array read from a reply: the caller's, or one in
 * the call's memory; null until an array with content has been read. */
template <typename Array> Array **array_slot(struct soap *soap, Array **slot)
{
    if (slot == nullptr)
        slot = static_cast<Array **>(soap_malloc(soap, sizeof *slot));
    if (slot != nullptr)
        *slot = nullptr;
    return slot;
}

} // namespace

void soap_serialize_ns__str_array(struct soap *, struct WireTextArray *const *) {}

int soap_out_ns__str_array(struct soap *soap, const char *tag, int id, struct WireTextArray *const *slot,
                           const char *type)
{
    if (slot == nullptr || *slot == nullptr)
        return SOAP_OK;
    const WireTextArray *a = *slot;
    if (soap_element_begin_out(soap, tag, id, type))
        return soap->error;
    for (int64_t i = 0; i < a->count; ++i)
        if (soap_out_string(soap, "item", -1, &a->texts[i], ""))
            return soap->error;
    return soap_element_end_out(soap, tag);
}

struct WireTextArray **soap_in_ns__str_array(struct soap *soap, const char *tag, struct WireTextArray **slot,
                                             const char *type)
{
    if (!begin_array(soap, tag, type, "xsd:string"))
        return nullptr;
    if ((slot = array_slot(soap, slot)) == nullptr)
        return nullptr;
    if (!soap->body)
        return slot;
    MemberBuffer<char *> members;
    char *shared_empty = nullptr;
    if (!read_members(soap, members, [soap, &shared_empty](char *&text) {
            bool empty = false;
            if (!take_plain_empty_member(soap, empty))
                return false;
            if (!empty)
                return soap_in_string(soap, nullptr, &text, "xsd:string") != nullptr;
            if (shared_empty == nullptr && (shared_empty = soap_strdup(soap, "")) == nullptr) {
                soap->error = SOAP_EOM;
                return false;
            }
            text = shared_empty;
            return true;
        }))
        return nullptr;
    auto *a = static_cast<WireTextArray *>(soap_malloc(soap, sizeof(WireTextArray)));
    if (a == nullptr)
        return nullptr;
    a->count = static_cast<int64_t>(members.count());
    a->texts = members.copy_to(soap);
    if (a->count > 0 && a->texts == nullptr)
        return nullptr;
    if (soap_element_end_in(soap, tag))
        return nullptr;
    *slot = a;
    return slot;
}

void soap_serialize_ns__int64_array(struct soap *, struct WireIdArray *const *) {}

int soap_out_ns__int64_array(struct soap *soap, const char *tag, int id, struct WireIdArray *const *slot,
                             const char *type)
{
    if (slot == nullptr || *slot == nullptr)
        return SOAP_OK;
    const WireIdArray *a = *slot;
    if (soap_element_begin_out(soap, tag, id, type))
        return soap->error;
    for (int64_t i = 0; i < a->count; ++i) {
        LONG64 value = a->ids[i];
        if (soap_out_LONG64(soap, "item", -1, &value, ""))
            return soap->error;
    }
    return soap_element_end_out(soap, tag);
}

struct WireIdArray **soap_in_ns__int64_array(struct soap *soap, const char *tag, struct WireIdArray **slot,
                                             const char *type)
{
    if (!begin_array(soap, tag, type, "xsd:long"))
        return nullptr;
    if ((slot = array_slot(soap, slot)) == nullptr)
        return nullptr;
    if (!soap->body)
        return slot;
    MemberBuffer<int64_t> members;
    if (!read_members(soap, members, [soap](int64_t &id) {
            LONG64 value = 0;
            if (soap_in_LONG64(soap, nullptr, &value, "xsd:long") == nullptr)
                return false;
            id = value;
            return true;
        }))
        return nullptr;
    auto *a = static_cast<WireIdArray *>(soap_malloc(soap, sizeof(WireIdArray)));
    if (a == nullptr)
        return nullptr;
    a->count = static_cast<int64_t>(members.count());
    a->ids = members.copy_to(soap);
    if (a->count > 0 && a->ids == nullptr)
        return nullptr;
    if (soap_element_end_in(soap, tag))
        return nullptr;
    *slot = a;
    return slot;
}
