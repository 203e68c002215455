// libMiroxMediaSources.so as a host loads it: one C entry, which registers
// the source classes once, and nothing else exported.

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "Component/ClassID.h"
#include "Component/Factory.h"
#include "IStreamSource.h"
#include "MediaSources.h"

namespace {

// Gives a count instead of a yes or no, so that a class registered twice shows up as 2.
size_t registrations(const char* classID)
{
	Mirox::Component::ClassIDList list(Mirox::Stream::IStreamSource::interfaceName());
	size_t found = 0;
	for (size_t i = 0; i < list.count(); ++i)
		found += std::string(list[i]) == classID;
	return found;
}

TEST(MediaSourcesTest, TheEntryRegistersEachSourceClassOnce)
{
	initMiroxMediaSources();
	// The repeated call is what the test is about: if it registered the classes again, the counts
	// below would be 2 instead of 1.
	initMiroxMediaSources();
	for (const char* classID : {"Local.MediaFileStream", "Local.MediaRealStream", "General.MediaRealStream",
	                            "Rtsp.MediaRealStream", "Rtsp.MediaFileStream"})
		EXPECT_EQ(registrations(classID), 1u) << classID;
	EXPECT_TRUE(
	    Mirox::Component::getComponentFactory("StreamSource", Mirox::Component::ClassID("Local.MediaFileStream")));

	Mirox::Component::TComPtr<Mirox::Stream::IStreamSource> encoder =
	    Mirox::Component::getComponentInstance<Mirox::Stream::IStreamSource, int, Mirox::Stream::StreamType>(
	        0, Mirox::Stream::streamTypeMain, Mirox::Component::ClassID("Local.MediaRealStream"),
	        Mirox::Component::ServerInfo::none);
	ASSERT_TRUE(encoder);
	EXPECT_EQ(encoder->getVersion().name(), "Local.MediaRealStream");
}

TEST(MediaSourcesTest, OnlyTheEntryIsExported)
{
	// A null name yields a handle for the running program, whose lookups also cover the libraries
	// loaded with it at startup, so the symbols are searched just as the loader exposes them.
	void* self = dlopen(nullptr, RTLD_NOW);
	ASSERT_TRUE(self);
	EXPECT_TRUE(dlsym(self, "initMiroxMediaSources"));
	// The units inside stay hidden.
	EXPECT_FALSE(dlsym(self, "_ZN5Mirox7Sources17CFileStreamSource6createERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
	// dlsym knows nothing of C++ names, so these strings must match the mangled signatures
	// exactly, parameter types and the string ABI included.
	EXPECT_FALSE(dlsym(self, "_ZN5Mirox7Sources20CLocalEncoderFactory8instanceEiNS_6Stream10StreamTypeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
	dlclose(self);
}

} // namespace
