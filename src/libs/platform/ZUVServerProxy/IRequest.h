#pragma once

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>

//! Base of every request to the messaging server.
//!
//! A request is a value: build it with the default constructor, fill it with the subclass's SetParams(), then
//! Send() it. SetParams() returns false for parameters the server would refuse (and when a test has armed the
//! fault switch); such a request must not be sent. Send() may be called from any thread; each request object
//! itself belongs to one thread at a time.
class IRequest {
public:
    //! One cluster of a batched cluster request.
    struct BatchGroupInfo_s {
        quint64 clusterId = 0;
        ushort clusterType = 0;

        bool operator==(const BatchGroupInfo_s& other) const
        {
            return clusterId == other.clusterId && clusterType == other.clusterType;
        }
        bool operator!=(const BatchGroupInfo_s& other) const { return !(*this == other); }
    };

    //! One cluster of a batched member request, with the member time tag the client holds (0: none).
    struct GroupMemberByTimeTag_s {
        quint64 clusterId = 0;
        ushort clusterType = 0;
        quint64 memberTimeTag = 0;

        bool operator==(const GroupMemberByTimeTag_s& other) const
        {
            return clusterId == other.clusterId && clusterType == other.clusterType
                && memberTimeTag == other.memberTimeTag;
        }
        bool operator!=(const GroupMemberByTimeTag_s& other) const { return !(*this == other); }
    };

    //! One member of a cluster creation or member addition.
    struct AddMember_s {
        quint64 uid = 0;
        uchar identity = 0;

        bool operator==(const AddMember_s& other) const { return uid == other.uid && identity == other.identity; }
        bool operator!=(const AddMember_s& other) const { return !(*this == other); }
    };

    //! Most ids one batched request may carry.
    static constexpr size_t MaxBatchSize = 255;

    virtual ~IRequest();

    //! Assigns the next sequence number and hands a copy of the request to the installed transport.
    //! Returns 0 on hand-off, -1 when nothing was sent (not filled, no transport, transport failure).
    int Send();

    //! The sequence the answer will carry; 0 until the request has been sent.
    uint GetSequence() const { return m_sequence; }

    //! The class name, e.g. "GetGroupInfoRequest".
    virtual const char* name() const = 0;

    //! An independent copy, sequence included.
    virtual std::shared_ptr<const IRequest> clone() const = 0;

    //! True after a SetParams() that returned true.
    bool isFilled() const { return m_filled; }

    template <class T> const T* as() const { return dynamic_cast<const T*>(this); }

    //! Test fault switch: SetParams() of the class with this name fails (after storing its parameters).
    //! nullptr or "" disarms it. Thread-safe.
    static void setFailParams(const char* className);

    //! Test fault switch: SetParams() fails whenever the predicate returns true for the filled request.
    //! An empty function disarms it. The predicate runs on the filling thread with no lock of ours held.
    static void setFailParamsIf(std::function<bool(const IRequest&)> predicate);

protected:
    IRequest() = default;
    IRequest(const IRequest&) = default;
    IRequest& operator=(const IRequest&) = default;

    //! Ends a SetParams() whose parameters were accepted and stored: applies the fault switch.
    bool accept();
    //! Ends a SetParams() whose parameters were refused; logs why.
    bool refuse(const char* reason);

    //! Helpers for SetParams(): false (and logged) when the value is one the server refuses.
    bool checkId(quint64 id, const char* what);
    bool checkBatch(size_t size);

private:
    uint m_sequence = 0;
    bool m_filled = false;
};

// Declares the per-class overrides; the matching ZUV_REQUEST_IMPL goes in the .cpp so each class has its
// key function (and so its type information) in the library.
#define ZUV_REQUEST_DECL(Class)                                                                                        \
public:                                                                                                                \
    const char* name() const override;                                                                                 \
    std::shared_ptr<const IRequest> clone() const override;

#define ZUV_REQUEST_IMPL(Class)                                                                                        \
    const char* Class::name() const { return #Class; }                                                                 \
    std::shared_ptr<const IRequest> Class::clone() const { return std::make_shared<Class>(*this); }
