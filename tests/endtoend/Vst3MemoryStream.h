#pragma once

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ibstream.h>

// A project's bytes as a host hands them to a plug-in's setState, or takes them from its
// getState. Hosts' memory streams tell their size, others do not; and a stream reading
// from a slow medium may return fewer bytes than asked: a cap on one read stands for that.
class Vst3MemoryStream : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    Vst3MemoryStream() = default;
    explicit Vst3MemoryStream (juce::MemoryBlock bytes, bool tellsItsSize = true, int maximumBytesPerRead = 0);

    const juce::MemoryBlock& getBytes() const noexcept { return bytes; }
    void rewind() noexcept { position = 0; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 offset, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* result) override;

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override;
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override;

private:
    juce::MemoryBlock bytes;
    juce::int64 position = 0;
    bool tellsItsSize = true;
    int maximumBytesPerRead = 0;
};
