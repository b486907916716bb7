/* GPU timers: two timestamp queries around the work, and the disjoint query
 * that gives their frequency. */

#include "d3d11-subsystem.hpp"

// Times GPU work with D3D11 queries. A timer owns two timestamp queries and a range owns one
// disjoint query; the constructors create them through Rebuild, whose HRError the create functions
// turn into a log entry and a null return. A caller issues begin and end around the work and reads
// the results afterwards. Ticks only become time when divided by the frequency of a range that
// encloses the timer, and only if that range was not disjoint.
static void make_query(ID3D11Device *dev, D3D11_QUERY kind, com_ptr<ID3D11Query> &query)
{
	const D3D11_QUERY_DESC desc = {kind, 0};
	HRESULT hr = dev->CreateQuery(&desc, query.assign());
	if (FAILED(hr))
		throw HRError("Failed to create timer", hr);
}

gs_timer::gs_timer(gs_device_t *device) : gs_obj(device, gs_type_timer)
{
	Rebuild(device->device.get());
}

void gs_timer::Rebuild(ID3D11Device *dev)
{
	make_query(dev, D3D11_QUERY_TIMESTAMP, queryBegin);
	make_query(dev, D3D11_QUERY_TIMESTAMP, queryEnd);
}

gs_timer_range::gs_timer_range(gs_device_t *device) : gs_obj(device, gs_type_timer_range)
{
	Rebuild(device->device.get());
}

void gs_timer_range::Rebuild(ID3D11Device *dev)
{
	make_query(dev, D3D11_QUERY_TIMESTAMP_DISJOINT, queryDisjoint);
}

/* Polls without sleeping, as the GPU answers soon after the frame. */
static HRESULT read_query(gs_device_t *device, ID3D11Query *query, void *data, UINT size)
{
	HRESULT hr;
	// S_FALSE means the result is not ready yet; success and failure both end the loop. Flags of 0
	// let GetData flush pending commands, so the query does reach the GPU.
	while ((hr = device->context->GetData(query, data, size, 0)) == S_FALSE)
		;
	return hr;
}

gs_timer_t *device_timer_create(gs_device_t *device)
{
	try {
		return new gs_timer(device);
	} catch (const HRError &error) {
		log_hr_error(device, "device_timer_create", error);
	}
	return nullptr;
}

gs_timer_range_t *device_timer_range_create(gs_device_t *device)
{
	try {
		return new gs_timer_range(device);
	} catch (const HRError &error) {
		log_hr_error(device, "device_timer_range_create", error);
	}
	return nullptr;
}

void gs_timer_destroy(gs_timer_t *timer)
{
	delete timer;
}

void gs_timer_range_destroy(gs_timer_range_t *range)
{
	delete range;
}

void gs_timer_begin(gs_timer_t *timer)
{
	// Timestamp queries have no Begin in D3D11: End records the time at this point in the command
	// stream, so both ends of a timer use it.
	timer->device->context->End(timer->queryBegin.get());
}

void gs_timer_end(gs_timer_t *timer)
{
	timer->device->context->End(timer->queryEnd.get());
}

bool gs_timer_get_data(gs_timer_t *timer, uint64_t *ticks)
{
	uint64_t begin = 0, end = 0;
	// On failure *ticks stays untouched. Example: begin 1000 and end 4000 give 3000 ticks, which
	// at a frequency of 1000000 is 3 ms.
	if (FAILED(read_query(timer->device, timer->queryBegin.get(), &begin, sizeof(begin))) ||
	    FAILED(read_query(timer->device, timer->queryEnd.get(), &end, sizeof(end))))
		return false;
	*ticks = end - begin;
	return true;
}

void gs_timer_range_begin(gs_timer_range_t *range)
{
	range->device->context->Begin(range->queryDisjoint.get());
}

void gs_timer_range_end(gs_timer_range_t *range)
{
	range->device->context->End(range->queryDisjoint.get());
}

bool gs_timer_range_get_data(gs_timer_range_t *range, bool *disjoint, uint64_t *frequency)
{
	D3D11_QUERY_DATA_TIMESTAMP_DISJOINT data;
	if (FAILED(read_query(range->device, range->queryDisjoint.get(), &data, sizeof(data))))
		return false;
	*disjoint = data.Disjoint;
	*frequency = data.Frequency;
	return true;
}
