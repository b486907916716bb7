#pragma once

/* Handles of the front end on the core's reference-counted objects and
 * signal connections. Each handle owns one reference (or one connection)
 * and gives it back when destroyed; copies take a reference of their own.
 * The handle types passed through Qt signals are Qt meta types under their
 * own names. Any thread, as the core's reference counts are; one handle
 * object is not shared between threads without a lock. */

#include <vek.h>

#include <QMetaType>

#include <memory>
#include <utility>
#include <vector>

/* Marks a constructor that adopts a reference the caller already holds. */
struct VEKTakeRef {
};

/* One reference, taken by take (which may refuse with null) and given back
 * by release. */
template <typename T, T take(T), void release(T)> class VEKHandle
{
	T val = nullptr;

      public:
	VEKHandle() = default;
	VEKHandle(T v) : val(v ? take(v) : nullptr) {}
	VEKHandle(T v, VEKTakeRef) : val(v) {}
	VEKHandle(const VEKHandle &o) : VEKHandle(o.val) {}
	VEKHandle(VEKHandle &&o) noexcept : val(std::exchange(o.val, nullptr)) {}
	~VEKHandle()
	{
		if (val)
			release(val);
	}

	VEKHandle &operator=(VEKHandle o) noexcept
	{
		std::swap(val, o.val);
		return *this;
	}

	T Get() const { return val; }
	operator T() const { return val; }
	bool operator==(T p) const { return val == p; }
	bool operator!=(T p) const { return val != p; }
};

template <typename T, void addref(T)> T VEKAddRef(T v)
{
	addref(v);
	return v;
}

/* A reference taken with a plain addref. */
template <typename T, void addref(T), void release(T)>
using VEKRef = VEKHandle<T, VEKAddRef<T, addref>, release>;

/* A reference taken with a get_ref that refuses an object already on its
 * way out: such a handle holds null. */
template <typename T, T getref(T), void release(T)>
using VEKSafeRef = VEKHandle<T, getref, release>;

class VEKSource : public VEKSafeRef<vek_source_t *, vek_source_get_ref, vek_source_release>
{
	using VEKHandle::VEKHandle;
};
class VEKScene : public VEKSafeRef<vek_scene_t *, vek_scene_get_ref, vek_scene_release>
{
	using VEKHandle::VEKHandle;
};
class VEKSceneItem : public VEKRef<vek_sceneitem_t *, vek_sceneitem_addref, vek_sceneitem_release>
{
	using VEKHandle::VEKHandle;
};
class VEKService : public VEKSafeRef<vek_service_t *, vek_service_get_ref, vek_service_release>
{
	using VEKHandle::VEKHandle;
};
class VEKWeakSource
    : public VEKRef<vek_weak_source_t *, vek_weak_source_addref, vek_weak_source_release>
{
	using VEKHandle::VEKHandle;
};
class VEKData : public VEKRef<vek_data_t *, vek_data_addref, vek_data_release>
{
	using VEKHandle::VEKHandle;
};
class VEKDataArray
    : public VEKRef<vek_data_array_t *, vek_data_array_addref, vek_data_array_release>
{
	using VEKHandle::VEKHandle;
};

class QDataStream;

/* A scene travels by its source's name; reading takes a new reference to
 * the scene of that name, or leaves an empty handle when there is none. */
QDataStream &operator<<(QDataStream &out, const VEKScene &scene);
QDataStream &operator>>(QDataStream &in, VEKScene &scene);

Q_DECLARE_METATYPE(VEKSource)
Q_DECLARE_METATYPE(VEKScene)
Q_DECLARE_METATYPE(VEKSceneItem)

/* One connection to a core signal. The connection keeps the signal handler
 * alive (signal_handler_connect_ref) until it is dropped: on Disconnect, on
 * a new Connect and on destruction. The callback may run on any thread the
 * core raises the signal on, until Disconnect has returned. */
class VEKSignal
{
	signal_handler_t *handler = nullptr;
	const char *signal = nullptr; /* a literal or owned by the core's table */
	signal_callback_t callback = nullptr;
	void *param = nullptr;

      public:
	VEKSignal() = default;
	VEKSignal(signal_handler_t *h, const char *s, signal_callback_t cb, void *p)
	{
		Connect(h, s, cb, p);
	}
	~VEKSignal() { Disconnect(); }

	VEKSignal(const VEKSignal &) = delete;
	VEKSignal &operator=(const VEKSignal &) = delete;
	VEKSignal(VEKSignal &&o) noexcept
	    : handler(std::exchange(o.handler, nullptr)), signal(o.signal), callback(o.callback),
	      param(o.param)
	{
	}
	VEKSignal &operator=(VEKSignal &&o) noexcept
	{
		if (this != &o) {
			Disconnect();
			handler = std::exchange(o.handler, nullptr);
			signal = o.signal;
			callback = o.callback;
			param = o.param;
		}
		return *this;
	}

	void Connect(signal_handler_t *h, const char *s, signal_callback_t cb, void *p)
	{
		Disconnect();
		if (!h)
			return;
		handler = h;
		signal = s;
		callback = cb;
		param = p;
		signal_handler_connect_ref(handler, signal, callback, param);
	}

	void Disconnect()
	{
		if (handler)
			signal_handler_disconnect(std::exchange(handler, nullptr), signal, callback,
						  param);
	}

	bool Connected() const { return handler != nullptr; }
};

/* A reference to a core object and the connections that follow it. */
template <typename Ref> struct SignalContainer {
	Ref ref;
	std::vector<std::shared_ptr<VEKSignal>> handlers;
};

/* Makes the handle types known by name for queued connections. */
inline void RegisterHandleMetaTypes()
{
	qRegisterMetaType<VEKSource>("VEKSource");
	qRegisterMetaType<VEKScene>("VEKScene");
	qRegisterMetaType<VEKSceneItem>("VEKSceneItem");
}
