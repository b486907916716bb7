/* The nesting of scenes and groups in a saved source array, walked with a
 * stack of our own: a file may nest them as deep as it likes. */

#include "vek-group-nesting.hpp"

#include <algorithm>
#include <unordered_map>

namespace
{

struct holder {
	std::string name;
	bool group = false;
	std::vector<size_t> inner;
	int depth = 0;
	enum { unseen, open, done } state = unseen;
};

std::string text_of(vek_data_t *data, const char *key)
{
	const char *text = data ? vek_data_get_string(data, key) : nullptr;
	return text ? text : "";
}

bool is_holder_kind(const std::string &id, bool &group)
{
	group = id == "group";
	return group || id == "scene";
}

std::vector<holder> read_holders(vek_data_array_t *records)
{
	std::vector<holder> holders;
	std::vector<vek_data_array_t *> items;
	std::unordered_map<std::string, size_t> index;
	const size_t count = vek_data_array_count(records);
	for (size_t i = 0; i < count; i++) {
		vek_data_t *record = vek_data_array_item(records, i);
		holder h;
		h.name = text_of(record, "name");
		if (is_holder_kind(text_of(record, "id"), h.group) && !index.count(h.name)) {
			index.emplace(h.name, holders.size());
			vek_data_t *settings = vek_data_get_obj(record, "settings");
			items.push_back(vek_data_get_array(settings, "items"));
			vek_data_release(settings);
			holders.push_back(std::move(h));
		}
		vek_data_release(record);
	}

	for (size_t h = 0; h < holders.size(); h++) {
		const size_t n = vek_data_array_count(items[h]);
		for (size_t i = 0; i < n; i++) {
			vek_data_t *item = vek_data_array_item(items[h], i);
			auto found = index.find(text_of(item, "name"));
			if (item && found != index.end() &&
			    !vek_data_get_bool(item, "group_item_backup"))
				holders[h].inner.push_back(found->second);
			vek_data_release(item);
		}
		vek_data_array_release(items[h]);
	}
	return holders;
}

/* Depth first, children before their holder; a holder met again while it is
 * open closes a loop and adds nothing. */
void measure(std::vector<holder> &holders, size_t root)
{
	std::vector<std::pair<size_t, size_t>> stack{{root, 0}};
	holders[root].state = holder::open;
	while (!stack.empty()) {
		const size_t current = stack.back().first;
		holder &h = holders[current];
		if (stack.back().second < h.inner.size()) {
			const size_t next = h.inner[stack.back().second++];
			if (holders[next].state == holder::unseen) {
				holders[next].state = holder::open;
				stack.emplace_back(next, 0);
			}
			continue;
		}
		int deepest = 0;
		for (size_t inner : h.inner)
			if (holders[inner].state == holder::done)
				deepest = std::max(deepest, holders[inner].depth);
		h.depth = deepest + 1;
		h.state = holder::done;
		stack.pop_back();
	}
}

/* Marks every holder inside the refused group, without the stack going
 * back into one already marked. */
void mark_inside(std::vector<holder> &holders, size_t group, std::vector<bool> &inside)
{
	std::vector<size_t> stack{group};
	while (!stack.empty()) {
		const size_t current = stack.back();
		stack.pop_back();
		for (size_t inner : holders[current].inner)
			if (!inside[inner]) {
				inside[inner] = true;
				stack.push_back(inner);
			}
	}
}

} // namespace

deep_groups find_deep_groups(vek_data_array_t *records, int max_levels)
{
	std::vector<holder> holders = read_holders(records);
	for (size_t i = 0; i < holders.size(); i++)
		if (holders[i].state == holder::unseen)
			measure(holders, i);

	std::vector<bool> too_deep(holders.size()), inside(holders.size());
	for (size_t i = 0; i < holders.size(); i++)
		too_deep[i] = holders[i].group && holders[i].depth > max_levels;
	for (size_t i = 0; i < holders.size(); i++)
		if (too_deep[i])
			mark_inside(holders, i, inside);

	deep_groups found;
	for (size_t i = 0; i < holders.size(); i++) {
		if (!holders[i].group || (!too_deep[i] && !inside[i]))
			continue;
		found.refused.push_back(holders[i].name);
		if (!inside[i])
			found.outermost.push_back(holders[i].name);
	}
	/* a loop of refused groups holds each of them */
	if (found.outermost.empty() && !found.refused.empty())
		found.outermost.push_back(found.refused.front());
	return found;
}
