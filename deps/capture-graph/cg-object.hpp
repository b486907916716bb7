#pragma once
/* Helpers for objects of the capture runtime and the code built on it: a
 * reference count shared by every interface an object implements, and an
 * owning pointer that releases its one reference. */

#include "capture-graph.h"

#include <atomic>
#include <utility>

template <class... Interfaces> class CgObject : public Interfaces...
{
      public:
	CgObject() = default;
	CgObject(const CgObject &) = delete;
	CgObject &operator=(const CgObject &) = delete;
	virtual ~CgObject() = default;

	ULONG AddRef() override { return ++refs; }
	ULONG Release() override
	{
		const ULONG left = --refs;
		if (left == 0)
			delete this;
		return left;
	}

      private:
	std::atomic<ULONG> refs{1};
};

/* Hands out `self` as the interface asked for, or E_NOINTERFACE. */
template <class Interface> bool CgOffer(REFIID riid, REFIID iid, Interface *self, void **object)
{
	if (riid != iid)
		return false;
	self->AddRef();
	*object = self;
	return true;
}

template <class T> class CgPtr
{
      public:
	CgPtr() = default;
	/* Takes over the reference of `p`. */
	explicit CgPtr(T *p) : p_(p) {}
	CgPtr(const CgPtr &) = delete;
	CgPtr &operator=(const CgPtr &) = delete;
	CgPtr(CgPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
	CgPtr &operator=(CgPtr &&o) noexcept
	{
		if (this != &o) {
			reset();
			p_ = std::exchange(o.p_, nullptr);
		}
		return *this;
	}
	~CgPtr() { reset(); }

	void reset(T *p = nullptr)
	{
		if (p_)
			p_->Release();
		p_ = p;
	}
	/* Adds a reference of its own to `p`. */
	void share(T *p)
	{
		if (p)
			p->AddRef();
		reset(p);
	}
	T *detach() { return std::exchange(p_, nullptr); }
	T *get() const { return p_; }
	T *operator->() const { return p_; }
	explicit operator bool() const { return p_ != nullptr; }
	/* For out-parameters: releases what was held first. */
	T **out()
	{
		reset();
		return &p_;
	}
	template <class U> CgPtr<U> query(REFIID iid) const
	{
		U *u = nullptr;
		if (p_ && SUCCEEDED(p_->QueryInterface(iid, reinterpret_cast<void **>(&u))))
			return CgPtr<U>(u);
		return CgPtr<U>();
	}

      private:
	T *p_ = nullptr;
};
