#pragma once
/* Helpers for objects of the capture runtime and the code built on it: a
 * reference count shared by every interface an object implements, and an
 * owning pointer that releases its one reference. */

#include "capture-graph.h"

#include <atomic>
#include <initializer_list>
#include <utility>

template <class First, class... Rest> class CgObject : public First, public Rest...
{
      public:
	/* The arguments construct the first base: a class of ours that
	 * implements part of the interfaces, or an interface itself. */
	template <class... Args>
	explicit CgObject(Args &&...args) : First(std::forward<Args>(args)...)
	{
	}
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

/* One interface an object answers QueryInterface with. */
struct CgInterface {
	REFIID iid;
	IUnknown *counted;
	void *as;
};

template <class Interface> CgInterface CgAs(REFIID iid, Interface *self)
{
	return CgInterface{iid, self, self};
}

/* QueryInterface over what an object offers: the first match is handed out
 * with a reference; no match leaves a null and E_NOINTERFACE. */
inline HRESULT CgQuery(REFIID riid, void **object, std::initializer_list<CgInterface> offers)
{
	if (!object)
		return E_POINTER;
	for (const CgInterface &offer : offers) {
		if (riid == offer.iid) {
			offer.counted->AddRef();
			*object = offer.as;
			return S_OK;
		}
	}
	*object = nullptr;
	return E_NOINTERFACE;
}

/* An out-parameter's answer: E_POINTER when there is none to fill. */
template <class T> HRESULT CgAnswer(T *out, T value)
{
	if (!out)
		return E_POINTER;
	*out = value;
	return S_OK;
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
	/* Another reference to what is held, the caller's own. */
	CgPtr ref() const
	{
		CgPtr other;
		other.share(p_);
		return other;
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
