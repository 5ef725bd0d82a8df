// What the LV2 build tells a host about its parameter values, run through the plain LV2 C
// interface as a host such as Ardour drives it. The parameters are properties: a host knows their
// values only from the patch:Set messages on the plug-in's output, so it must hear every value
// at the start, whenever it asks with a patch:Get, and after a state replaced them all.

#include "HostedPlugin.h"
#include "common/ParamTable.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t blockSize = 512;

// The port numbers of the build's description (dsp.ttl).
enum Port : uint32_t
{
    audioLeft = 0,
    audioRight = 1,
    control = 2,
    notify = 3,
    latency = 4,
    freeWheeling = 5,
    enabled = 6,
};

class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const auto [it, added] = ids.emplace (uri, (LV2_URID) ids.size() + 1);
        return it->second;
    }

    std::string unmap (LV2_URID id) const
    {
        for (const auto& [uri, urid] : ids)
            if (urid == id)
                return uri;
        return {};
    }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };

private:
    std::map<std::string, LV2_URID> ids;
};

/** One instance of the bundle's library, run a block at a time. */
class Lv2Run
{
public:
    explicit Lv2Run (UridMap& urids) : map (urids)
    {
        const auto dir = hosted::bundle (hosted::Format::lv2);
        library = dlopen (dir.getChildFile ("libOrvane.so").getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            throw std::runtime_error (dlerror());
        const auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor == nullptr)
            throw std::runtime_error ("no LV2 descriptor");

        blockLength = (int32_t) blockSize;
        options = { LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__maxBlockLength),
                                         sizeof (int32_t), map.map (LV2_ATOM__Int), &blockLength },
                    LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        features = { { LV2_URID__map, &map.feature },
                     { LV2_OPTIONS__options, options.data() },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        const LV2_Feature* list[] = { &features[0], &features[1], &features[2], nullptr };

        handle = descriptor->instantiate (descriptor, 48000.0, (dir.getFullPathName() + "/").toRawUTF8(), list);
        if (handle == nullptr)
            throw std::runtime_error ("the plug-in did not instantiate");

        lv2_atom_forge_init (&forge, &map.feature);
        descriptor->connect_port (handle, audioLeft, left.data());
        descriptor->connect_port (handle, audioRight, right.data());
        descriptor->connect_port (handle, control, input.data());
        descriptor->connect_port (handle, notify, output.data());
        descriptor->connect_port (handle, latency, &latencyValue);
        descriptor->connect_port (handle, freeWheeling, &freeWheelingValue);
        descriptor->connect_port (handle, enabled, &enabledValue);
        descriptor->activate (handle);
    }

    ~Lv2Run()
    {
        descriptor->deactivate (handle);
        descriptor->cleanup (handle);
        dlclose (library);
    }

    enum class Message
    {
        none,
        get,
        set
    };

    /** Runs one block with at most one message on the control port, and returns the values the
        plug-in announced on its notify port, by property URI. */
    std::map<std::string, float> run (Message message = Message::none, const char* property = nullptr, float value = 0.0f)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), input.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (message != Message::none)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, map.map (message == Message::get ? LV2_PATCH__Get : LV2_PATCH__Set));
            if (message == Message::set)
            {
                lv2_atom_forge_key (&forge, map.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, map.map (property));
                lv2_atom_forge_key (&forge, map.map (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
            }
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        // The host hands an empty output sequence with its capacity as the size.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        out->atom.type = map.map (LV2_ATOM__Chunk);
        out->atom.size = (uint32_t) (output.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

        descriptor->run (handle, blockSize);

        std::map<std::string, float> announced;
        const auto setType = map.map (LV2_PATCH__Set);
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (! lv2_atom_forge_is_object_type (&forge, event->body.type))
                continue;
            const auto* body = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (body->body.otype != setType)
                continue;
            const LV2_Atom* key = nullptr;
            const LV2_Atom* number = nullptr;
            lv2_atom_object_get (body, map.map (LV2_PATCH__property), &key, map.map (LV2_PATCH__value), &number, 0);
            if (key != nullptr && number != nullptr && number->type == map.map (LV2_ATOM__Float))
                announced[map.unmap (reinterpret_cast<const LV2_Atom_URID*> (key)->body)]
                    = reinterpret_cast<const LV2_Atom_Float*> (number)->body;
        }
        return announced;
    }

    const LV2_State_Interface& state() const
    {
        return *static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    }

    LV2_Handle handle = nullptr;

private:
    UridMap& map;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    int32_t blockLength = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    LV2_Atom_Forge forge {};
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
    std::vector<uint64_t> input = std::vector<uint64_t> (4096), output = std::vector<uint64_t> (4096);
    float latencyValue = 0.0f, freeWheelingValue = 0.0f, enabledValue = 1.0f;
};

std::string uriOf (const char* id) { return std::string (ORVANE_LV2_URI) + ":" + id; }

/** Every row announced once, with the given value for those named and the default otherwise. */
void expectEveryValue (const std::map<std::string, float>& announced, const std::map<std::string, float>& changed = {})
{
    EXPECT_EQ (announced.size(), (size_t) orvane::numParams);
    for (int i = 0; i < orvane::numParams; ++i)
    {
        const auto& row = orvane::paramTable()[i];
        const auto it = announced.find (uriOf (row.id));
        ASSERT_NE (it, announced.end()) << row.id << " not announced";
        const auto wanted = changed.count (row.id) ? changed.at (row.id) : row.defaultValue;
        EXPECT_NEAR (it->second, wanted, 1.0e-4f * (row.maxValue - row.minValue)) << row.id;
    }
}

// The host's side of a state save and restore: one stored value, handed back on request.
struct StoredState
{
    std::vector<char> value;
    uint32_t key = 0, type = 0;

    static LV2_State_Status store (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
    {
        auto& self = *static_cast<StoredState*> (h);
        self.key = key;
        self.type = type;
        self.value.assign (static_cast<const char*> (value), static_cast<const char*> (value) + size);
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieve (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<StoredState*> (h);
        if (key != self.key)
            return nullptr;
        *size = self.value.size();
        *type = self.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return self.value.data();
    }
};

TEST (Lv2Announce, EveryValueAtTheStartAndWhenTheHostAsks)
{
    UridMap urids;
    Lv2Run plugin (urids);

    expectEveryValue (plugin.run());
    EXPECT_TRUE (plugin.run().empty()) << "nothing changed, nothing to tell";

    // Ardour asks for the properties with a patch:Get that names none of them.
    expectEveryValue (plugin.run (Lv2Run::Message::get));

    // A value the host set comes back as the plug-in took it, and alone.
    const auto echoed = plugin.run (Lv2Run::Message::set, uriOf ("cutoff").c_str(), 800.0f);
    EXPECT_LE (echoed.size(), 1u);
    expectEveryValue (plugin.run (Lv2Run::Message::get), { { "cutoff", 800.0f } });
}

TEST (Lv2Announce, EveryValueAfterAStateIsRestored)
{
    UridMap urids;
    StoredState saved;
    {
        Lv2Run plugin (urids);
        plugin.run();
        plugin.run (Lv2Run::Message::set, uriOf ("cutoff").c_str(), 800.0f);
        plugin.run (Lv2Run::Message::set, uriOf ("rmix").c_str(), 0.55f);
        plugin.run();
        ASSERT_EQ (plugin.state().save (plugin.handle, StoredState::store, &saved, LV2_STATE_IS_POD, nullptr), LV2_STATE_SUCCESS);
    }

    Lv2Run reopened (urids);
    reopened.run();
    ASSERT_EQ (reopened.state().restore (reopened.handle, StoredState::retrieve, &saved, 0, nullptr), LV2_STATE_SUCCESS);
    expectEveryValue (reopened.run(), { { "cutoff", 800.0f }, { "rmix", 0.55f } });
}
} // namespace
