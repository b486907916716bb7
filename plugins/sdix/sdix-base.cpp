/*
 * Gives both Activate forms a refusing default, and ties the instance's reference to this object,
 * which releases it on destruction.
 */
#include "sdix.hpp"

SdixBase::SdixBase(SdixDeviceDiscovery *discovery_) : discovery(discovery_) {}

SdixBase::~SdixBase()
{
	if (instance)
		instance->Release();
}

bool SdixBase::Activate(SdixDevice *, int64_t, int64_t, int64_t)
{
	return false;
}

bool SdixBase::Activate(SdixDevice *, int64_t)
{
	return false;
}

SdixDevice *SdixBase::GetDevice() const
{
	return instance ? instance->GetDevice() : nullptr;
}
