#pragma once
/* The enumerators of the capture runtime and the code built on it: a walk
 * over a list from a position, and a list of counted objects it holds. */

#include "cg-object.hpp"

#include <algorithm>
#include <new>
#include <vector>

/* An enumerator's walk over a list from a position. The list hands out an
 * item with a reference or copy of the caller's own, or null when it cannot:
 * that ends the walk, so no null is counted as fetched. */
template <class Interface, const IID &Iid, class Item>
class CgPositionList : public CgObject<Interface>
{
      public:
	explicit CgPositionList(ULONG position) : position(position) {}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		return CgQuery(riid, object,
			       {CgAs<IUnknown>(IID_IUnknown, this), CgAs<Interface>(Iid, this)});
	}
	HRESULT Next(ULONG count, Item *items, ULONG *fetched) override
	{
		if (!items)
			return E_POINTER;
		ULONG got = 0;
		while (got < count && position < total()) {
			Item item = itemAt(position);
			if (!item)
				break;
			items[got++] = item;
			position++;
		}
		if (fetched)
			*fetched = got;
		return got == count ? S_OK : S_FALSE;
	}
	/* Never past the end: S_FALSE when the end cut the skip short. */
	HRESULT Skip(ULONG count) override
	{
		const ULONG left = total() - std::min(position, total());
		position += std::min(count, left);
		return count <= left ? S_OK : S_FALSE;
	}
	HRESULT Reset() override
	{
		position = 0;
		return S_OK;
	}
	HRESULT Clone(Interface **out) override
	{
		if (!out)
			return E_POINTER;
		*out = cloneAt(position);
		return *out ? S_OK : E_OUTOFMEMORY;
	}

      protected:
	virtual ULONG total() = 0;
	virtual Item itemAt(ULONG index) = 0;
	virtual Interface *cloneAt(ULONG at) = 0;

      private:
	ULONG position;
};

/* An enumerator over counted objects it holds a reference to each of, and
 * optionally to an owner that keeps them usable (a filter for its pins). */
template <class Interface, const IID &Iid, class Item>
class CgHeldList final : public CgPositionList<Interface, Iid, Item *>
{
      public:
	explicit CgHeldList(IUnknown *owner = nullptr, ULONG position = 0)
	    : CgPositionList<Interface, Iid, Item *>(position)
	{
		this->owner.share(owner);
	}

	/* Takes over the caller's reference to `item`. */
	void take(Item *item) { items.emplace_back(item); }
	/* Adds a reference of its own to `item`. */
	void hold(Item *item) { take((item->AddRef(), item)); }
	bool empty() const { return items.empty(); }

      private:
	ULONG total() override { return (ULONG)items.size(); }
	Item *itemAt(ULONG index) override { return items[index].ref().detach(); }
	Interface *cloneAt(ULONG at) override
	{
		auto *copy = new (std::nothrow) CgHeldList(owner.get(), at);
		if (copy)
			for (const CgPtr<Item> &item : items)
				copy->hold(item.get());
		return copy;
	}

	CgPtr<IUnknown> owner;
	std::vector<CgPtr<Item>> items;
};
