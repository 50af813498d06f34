// The test-side FBX writer: one tree of nodes, written in either encoding.
#include "FbxTestWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include <zlib.h>

#include "Ui/Media/Model/GltfBuilder.h"

namespace FbxTest {

namespace {

// Nine significant digits bring a float back unchanged but cut a double: 1.0/3 becomes
// 0.333333333. An empty list gives an empty string.
std::string Join(const std::vector<double>& v) {
    std::ostringstream o;
    o.precision(9);
    for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
    return o.str();
}
// Goes through double, so the nine-digit precision applies here too: an integer of ten or more
// digits would come out in exponent form.
std::string Join(const std::vector<int>& v) {
    std::vector<double> d(v.begin(), v.end());
    return Join(d);
}

// Kept apart from Join because key times outgrow nine digits. Half a second is 23093079000 ticks,
// which Join would print as 2.3093079e+10.
std::string JoinLongs(const std::vector<int64_t>& v) {
    std::ostringstream o;
    for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
    return o.str();
}

std::string FbxBase64(const std::string& in) {
    return GltfTest::Base64(reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

// The file as a tree of nodes, written in either encoding.
struct Prop {
    // The code also uses 'l' for 64-bit integer arrays (la) and 'f' for float arrays (fa). The
    // letter alone decides which field the writers read, so a new kind needs a case in both Ascii
    // and Binary; a letter without one writes no value.
    char type = 'L';  // 'L' 64-bit and 'I' 32-bit integers, 'D' double, 'S' string, 'N' object name, 'i'/'d' arrays, 'R' bytes
    int64_t i = 0;
    double d = 0;
    std::string s, cls;  // 'N': name and class
    std::vector<int32_t> ia;
    std::vector<int64_t> la;
    std::vector<double> da;
    std::vector<float> fa;
};
Prop L(int64_t v) { Prop p; p.type = 'L'; p.i = v; return p; }  // object ids
// Shares the 64-bit field i with L; only the type letter makes Binary narrow it to four bytes
// again.
Prop I(int32_t v) { Prop p; p.type = 'I'; p.i = v; return p; }
Prop D(double v) { Prop p; p.type = 'D'; p.d = v; return p; }
Prop S(const std::string& v) { Prop p; p.type = 'S'; p.s = v; return p; }
// Class and name stay separate because the two encodings join them in opposite order:
// "Model::Root" in text, but Root, the bytes 0 and 1, then Model in binary.
Prop Name(const std::string& cls, const std::string& name) { Prop p; p.type = 'N'; p.s = name; p.cls = cls; return p; }
Prop Ints(const std::vector<int>& v) { Prop p; p.type = 'i'; p.ia.assign(v.begin(), v.end()); return p; }
Prop Doubles(const std::vector<double>& v) { Prop p; p.type = 'd'; p.da = v; return p; }
Prop Longs(const std::vector<int64_t>& v) { Prop p; p.type = 'l'; p.la = v; return p; }
Prop FbxFloats(const std::vector<float>& v) { Prop p; p.type = 'f'; p.fa = v; return p; }
// Differs from S mainly in text, where the bytes are written as base64 instead of as they stand.
// Embedded file content needs this, since it may hold quotes or zero bytes.
Prop Raw(const std::string& v) { Prop p; p.type = 'R'; p.s = v; return p; }

struct Node {
    std::string name;
    std::vector<Prop> props;
    std::vector<Node> children;
};
Node N(const std::string& name, std::vector<Prop> props, std::vector<Node> children = {}) {
    return Node{name, std::move(props), std::move(children)};
}
// Builds one entry of a Properties70 block: key, type, an empty label, the flag "A", then the
// values. P70("UpAxis", "int", {I(1)}) reads in text as P: "UpAxis", "int", "", "A", 1.
Node P70(const std::string& key, const std::string& type, std::vector<Prop> values) {
    std::vector<Prop> props = {S(key), S(type), S(""), S("A")};
    props.insert(props.end(), values.begin(), values.end());
    return N("P", props);
}

std::string Number(double v) {
    std::ostringstream o;
    o.precision(9);
    o << v;
    return o.str();
}

// Writes one node and recurses into its children, with depth only setting the tabs. N("Version",
// {I(101)}) at depth 0 gives the line "Version: 101". Strings go out unescaped, so a name or path
// given to S must not contain a double quote.
void Ascii(const Node& n, int depth, std::ostringstream& o) {
    const std::string tab(depth, '\t');
    o << tab << n.name << ": ";
    for (size_t k = 0; k < n.props.size(); ++k) {
        const Prop& p = n.props[k];
        if (k) o << ", ";
        switch (p.type) {
        case 'L':
        case 'I': o << p.i; break;
        case 'D': o << Number(p.d); break;
        case 'S': o << '"' << p.s << '"'; break;
        case 'N': o << '"' << p.cls << "::" << p.s << '"'; break;
        // Puts a comma of its own before the string. As the sole property of Content this gives
        // Content: , "..." with nothing ahead of the comma.
        case 'R': o << ", \"" << FbxBase64(p.s) << '"'; break;
        // An array is its element count and a braced block with the values after "a:". The
        // integers 1, 2, 3 give "*3 {", then "a: 1,2,3", then the closing brace.
        case 'i': o << '*' << p.ia.size() << " {\n" << tab << "\ta: " << Join(std::vector<int>(p.ia.begin(), p.ia.end())) << "\n" << tab << "}"; break;
        case 'd': o << '*' << p.da.size() << " {\n" << tab << "\ta: " << Join(p.da) << "\n" << tab << "}"; break;
        case 'l': o << '*' << p.la.size() << " {\n" << tab << "\ta: " << JoinLongs(p.la) << "\n" << tab << "}"; break;
        case 'f': o << '*' << p.fa.size() << " {\n" << tab << "\ta: " << Join(std::vector<double>(p.fa.begin(), p.fa.end())) << "\n" << tab << "}"; break;
        }
    }
    if (!n.children.empty()) {
        o << " {\n";
        for (const Node& c : n.children) Ascii(c, depth + 1, o);
        o << tab << "}";
    }
    o << "\n";
}

// Writes the low byte first whatever the host's byte order: 7400 is 0x1CE8 and becomes E8 1C 00
// 00.
void FbxPut32(std::string& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out += char((v >> (8 * k)) & 0xFF);
}
// Copies the value's bytes in host order, as the array cases of Binary also do, so the output
// matches the little-endian format only on a little-endian host.
template <class T>
void PutRaw(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Binary FBX 7.4: 32-bit record offsets, typed properties, arrays plain or zlib-deflated.
void Binary(const Node& n, bool deflate, std::string& out) {
    const size_t start = out.size();
    // Reserves the end offset, property count and property length, four bytes each, which are
    // unknown until the properties and children are written. The name length that follows is a
    // single byte, so a node name must stay below 256 characters.
    out.append(12, '\0');
    out += char(n.name.size());
    out += n.name;
    const size_t propsStart = out.size();
    for (const Prop& p : n.props) {
        auto array = [&](char type, const std::string& bytes, uint32_t count) {
            out += type;
            FbxPut32(out, count);
            // An empty array stays plain even when deflating, with encoding 0 and byte length 0.
            // Otherwise the header is the element count, the encoding (1 for zlib) and the stored
            // byte length. The count is always that of the unpacked elements.
            if (deflate && !bytes.empty()) {
                // compress takes the buffer's capacity in len and returns the used length there.
                // The buffer is therefore sized for the worst case first and cut to len
                // afterwards, before its size is written.
                uLongf len = compressBound(bytes.size());
                std::string z(len, '\0');
                compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(bytes.data()),
                         bytes.size());
                z.resize(len);
                FbxPut32(out, 1);
                FbxPut32(out, uint32_t(z.size()));
                out += z;
            } else {
                FbxPut32(out, 0);
                FbxPut32(out, uint32_t(bytes.size()));
                out += bytes;
            }
        };
        switch (p.type) {
        case 'L': out += 'L'; PutRaw(out, p.i); break;
        case 'I': { out += 'I'; const int32_t v = int32_t(p.i); PutRaw(out, v); break; }
        case 'D': out += 'D'; PutRaw(out, p.d); break;
        case 'S': out += 'S'; FbxPut32(out, uint32_t(p.s.size())); out += p.s; break;
        case 'N': {
            // The separator needs its explicit length 2, because a string built from the bare
            // literal would stop at the leading zero byte.
            const std::string v = p.s + std::string("\x00\x01", 2) + p.cls;
            out += 'S';
            FbxPut32(out, uint32_t(v.size()));
            out += v;
            break;
        }
        case 'R': out += 'R'; FbxPut32(out, uint32_t(p.s.size())); out += p.s; break;
        case 'i': array('i', std::string(reinterpret_cast<const char*>(p.ia.data()), 4 * p.ia.size()), uint32_t(p.ia.size())); break;
        case 'd': array('d', std::string(reinterpret_cast<const char*>(p.da.data()), 8 * p.da.size()), uint32_t(p.da.size())); break;
        case 'l': array('l', std::string(reinterpret_cast<const char*>(p.la.data()), 8 * p.la.size()), uint32_t(p.la.size())); break;
        case 'f': array('f', std::string(reinterpret_cast<const char*>(p.fa.data()), 4 * p.fa.size()), uint32_t(p.fa.size())); break;
        }
    }
    // Taken before the children are written, since the property length in the record header must
    // not include them.
    const size_t propsEnd = out.size();
    if (!n.children.empty()) {
        for (const Node& c : n.children) Binary(c, deflate, out);
        // An all-zero record, 12 header bytes and a zero name length, closes the list of children.
        // A node without children gets none and ends right after its properties.
        out.append(13, '\0');
    }
    std::string head;
    // The end offset counts from the start of the file, not of the node. The recursion must
    // therefore append to the one string that already holds the file header; children built in a
    // separate buffer would carry wrong offsets. A Version node with one 'I' property that starts
    // at 100 takes 12 + 1 + 7 + 5 bytes and stores 125.
    FbxPut32(head, uint32_t(out.size()));
    FbxPut32(head, uint32_t(n.props.size()));
    FbxPut32(head, uint32_t(propsEnd - propsStart));
    // Overwrites exactly the 12 reserved bytes, so nothing behind them moves and the offsets
    // already stored in the children stay right.
    out.replace(start, 12, head);
}

// With "Direct" the values are listed in mapping order and no index array is needed. For
// "ByPolygonVertex" that means one tuple per polygon corner, not per vertex.
Node Layer(const char* type, const char* values, const std::vector<double>& v, const char* mapping) {
    return N(type, {I(0)},
             {N("Version", {I(101)}), N("Name", {S("")}), N("MappingInformationType", {S(mapping)}),
              N("ReferenceInformationType", {S("Direct")}), N(values, {Doubles(v)})});
}

// The inverse of a column-major rotation-and-translation matrix.
std::vector<double> RigidInverse(const std::vector<double>& m) {
    std::vector<double> r(16, 0.0);
    // The inverse of a rotation is its transpose, so this holds only for matrices without scale or
    // shear.
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) r[4 * c + k] = m[4 * k + c];
    // The new translation is the old one turned by the transposed rotation and negated, which is
    // why the rotation part of r must be filled first. With no rotation, (5, 0, 0) becomes (-5, 0,
    // 0).
    for (int k = 0; k < 3; ++k) r[12 + k] = -(r[k] * m[12] + r[4 + k] * m[13] + r[8 + k] * m[14]);
    r[15] = 1;
    return r;
}

// Objects and connections are gathered in two flat lists and joined by id alone, so an object may
// be connected before it is written. Both lists become top-level nodes at the end, once every loop
// has added to them.
std::vector<Node> FbxNodes(const FbxSpec& s) {
    std::vector<Node> top;
    top.push_back(N("FBXHeaderExtension", {}, {N("FBXHeaderVersion", {I(1003)}), N("FBXVersion", {I(7400)})}));
    std::vector<Node> props70 = {P70("UpAxis", "int", {I(1)})};
    // -1000 in the spec means that the property is left out of the file altogether; the same goes
    // for originalUnit below.
    if (s.unit != -1000) props70.push_back(P70("UnitScaleFactor", "double", {D(s.unit)}));
    if (s.originalUnit != -1000) props70.push_back(P70("OriginalUnitScaleFactor", "double", {D(s.originalUnit)}));
    top.push_back(N("GlobalSettings", {}, {N("Version", {I(1000)}), N("Properties70", {}, props70)}));
    std::vector<Node> objects, connections;
    // Each kind of object has its own id range: geometries from 1000, models from 2000, materials
    // from 3000, textures from 4000, videos from 5000. Skins, clusters and animation objects draw
    // from next. Ids must be unique across the file, so a spec needs to stay under 1000 meshes and
    // 1000 materials.
    constexpr int64_t kBone = 600000, kBoneAttr = 700000;
    int64_t next = 800000;
    // An object-to-object link, child first. Parent 0 is the scene root.
    auto oo = [&](int64_t child, int64_t parent) { connections.push_back(N("C", {S("OO"), L(child), L(parent)})); };
    for (size_t i = 0; i < s.meshes.size(); ++i) {
        const FbxMeshSpec& m = s.meshes[i];
        const int64_t geo = 1000 + int64_t(i), model = 2000 + int64_t(i);
        Node g = N("Geometry", {L(geo), Name("Geometry", "g" + std::to_string(i)), S("Mesh")},
                   {N("Vertices", {Doubles(m.vertices)}), N("PolygonVertexIndex", {Ints(m.polygons)}),
                    N("GeometryVersion", {I(124)})});
        Node layer = N("Layer", {I(0)}, {N("Version", {I(100)})});
        // Lists an element in the Layer node, which tells a reader that the geometry's layer uses
        // it. Each LayerElement node added below is paired with such a call; the comma operator
        // keeps both under the same if.
        auto element = [&](const char* type) {
            layer.children.push_back(N("LayerElement", {}, {N("Type", {S(type)}), N("TypedIndex", {I(0)})}));
        };
        if (!m.normals.empty()) g.children.push_back(Layer("LayerElementNormal", "Normals", m.normals, "ByPolygonVertex")), element("LayerElementNormal");
        if (!m.uvs.empty()) g.children.push_back(Layer("LayerElementUV", "UV", m.uvs, "ByPolygonVertex")), element("LayerElementUV");
        if (!m.colors.empty()) g.children.push_back(Layer("LayerElementColor", "Colors", m.colors, "ByPolygonVertex")), element("LayerElementColor");
        if (!m.faceMaterials.empty()) {
            g.children.push_back(N("LayerElementMaterial", {I(0)},
                                   {N("Version", {I(101)}), N("Name", {S("")}), N("MappingInformationType", {S("ByPolygon")}),
                                    N("ReferenceInformationType", {S("IndexToDirect")}), N("Materials", {Ints(m.faceMaterials)})}));
            element("LayerElementMaterial");
        }
        // push_back copies the layer, so it has to come after the last call of element.
        g.children.push_back(layer);
        objects.push_back(g);
        objects.push_back(N("Model", {L(model), Name("Model", m.model), S("Mesh")}, {N("Version", {I(232)})}));
        oo(model, 0);
        oo(geo, model);
        // The order of m.materials matters: a face material index counts the model's connected
        // materials, not the materials of the file. With materials {2, 0}, face index 0 means
        // material 3002.
        for (int mat : m.materials) oo(3000 + mat, model);
        // An unskinned mesh stops here with its geometry, model and materials in place and no
        // Deformer.
        if (m.clusters.empty()) continue;
        const int64_t skin = next++;
        objects.push_back(N("Deformer", {L(skin), Name("Deformer", "skin" + std::to_string(i)), S("Skin")},
                            {N("Version", {I(101)}), N("Link_DeformAcuracy", {D(50)})}));
        oo(skin, geo);
        for (const FbxClusterSpec& c : m.clusters) {
            const int64_t cluster = next++;
            // TransformLink is the bone's bind pose in the world. Transform is the mesh seen from
            // the bone, which is just the inverse because the mesh's Model is written without a
            // transform of its own. transformLink must hold 16 values.
            objects.push_back(N("Deformer", {L(cluster), Name("SubDeformer", "cluster" + std::to_string(cluster)), S("Cluster")},
                                {N("Version", {I(100)}), N("UserData", {S(""), S("")}), N("Indexes", {Ints(c.indexes)}),
                                 N("Weights", {Doubles(c.weights)}), N("Transform", {Doubles(RigidInverse(c.transformLink))}),
                                 N("TransformLink", {Doubles(c.transformLink)})}));
            oo(cluster, skin);
            // c.bone indexes s.bones with the Nulls counted: in a list of Root, Mid, Leaf, a
            // cluster on Leaf uses 2 and links to 600002.
            oo(kBone + c.bone, cluster);
        }
    }
    for (size_t b = 0; b < s.bones.size(); ++b) {
        const FbxBoneSpec& bone = s.bones[b];
        const char* type = bone.limb ? "LimbNode" : "Null";
        const double* t = bone.translation;
        const double* r = bone.rotation;
        objects.push_back(N("NodeAttribute", {L(kBoneAttr + int64_t(b)), Name("NodeAttribute", bone.name), S(type)},
                            {N("TypeFlags", {S(bone.limb ? "Skeleton" : "Null")})}));
        objects.push_back(N("Model", {L(kBone + int64_t(b)), Name("Model", bone.name), S(type)},
                            {N("Version", {I(232)}),
                             N("Properties70", {}, {P70("Lcl Translation", "Lcl Translation", {D(t[0]), D(t[1]), D(t[2])}),
                                                    P70("Lcl Rotation", "Lcl Rotation", {D(r[0]), D(r[1]), D(r[2])})})}));
        oo(kBoneAttr + int64_t(b), kBone + int64_t(b));
        // A negative parent hangs the bone on the scene root. Index 0 can't serve for that, as it
        // is the first bone, 600000.
        oo(kBone + int64_t(b), bone.parent < 0 ? 0 : kBone + bone.parent);
    }
    constexpr int64_t kTicks = 46186158000;  // FBX time units per second
    for (const FbxTakeSpec& take : s.takes) {
        const int64_t stack = next++, layer = next++;
        objects.push_back(N("AnimationStack", {L(stack), Name("AnimStack", take.name), S("")},
                            {N("Properties70", {}, {P70("LocalStart", "KTime", {L(int64_t(take.start * kTicks))}),
                                                    P70("LocalStop", "KTime", {L(int64_t(take.stop * kTicks))})})}));
        // assimp reads an object without a scope as no object.
        objects.push_back(N("AnimationLayer", {L(layer), Name("AnimLayer", "BaseLayer"), S("")},
                            {N("Properties70", {}, {P70("Weight", "Number", {D(100)})})}));
        oo(layer, stack);
        // One curve node per bone and channel, with the three axes.
        std::vector<std::pair<int, char>> nodes;
        // Collects the distinct pairs in order of first use, so curves for several axes of the
        // same bone and channel share one node. Curves for 0 'T', 2 'R' and 2 'T' make three
        // nodes.
        for (const FbxCurveSpec& c : take.curves)
            if (std::find(nodes.begin(), nodes.end(), std::make_pair(c.bone, c.channel)) == nodes.end())
                nodes.push_back({c.bone, c.channel});
        for (const auto& [bone, channel] : nodes) {
            const int64_t curveNode = next++;
            // The default for an axis without a curve. Scaling needs 1, as 0 would flatten the
            // bone along that axis.
            const double rest = channel == 'S' ? 1 : 0;
            objects.push_back(N("AnimationCurveNode", {L(curveNode), Name("AnimCurveNode", std::string(1, channel)), S("")},
                                {N("Properties70", {}, {P70("d|X", "Number", {D(rest)}), P70("d|Y", "Number", {D(rest)}),
                                                        P70("d|Z", "Number", {D(rest)})})}));
            oo(curveNode, layer);
            const char* property = channel == 'T' ? "Lcl Translation" : channel == 'R' ? "Lcl Rotation" : "Lcl Scaling";
            // An object-to-property link; its fourth value names the bone property that the curve
            // node drives.
            connections.push_back(N("C", {S("OP"), L(curveNode), L(kBone + bone), S(property)}));
            for (const FbxCurveSpec& c : take.curves) {
                if (c.bone != bone || c.channel != channel) continue;
                const int64_t curve = next++;
                std::vector<int64_t> times;
                // Rounded, not truncated, so a time such as 0.1 that has no exact double still
                // lands on the nearest tick. Times and values are written at the lengths given,
                // without a check that they match.
                for (double t : c.times) times.push_back(int64_t(std::llround(t * double(kTicks))));
                std::vector<float> values(c.values.begin(), c.values.end());
                // One set of key attributes serves the whole curve, and its reference count is the
                // number of keys: a curve with three keys writes one flag and the count 3.
                objects.push_back(N("AnimationCurve", {L(curve), Name("AnimCurve", ""), S("")},
                                    {N("Default", {D(0)}), N("KeyVer", {I(4008)}), N("KeyTime", {Longs(times)}),
                                     N("KeyValueFloat", {FbxFloats(values)}), N("KeyAttrFlags", {Ints({24836})}),
                                     N("KeyAttrDataFloat", {FbxFloats({0, 0, 0, 0})}),
                                     N("KeyAttrRefCount", {Ints({int(times.size())})})}));
                const char* axis = c.axis == 0 ? "d|X" : c.axis == 1 ? "d|Y" : "d|Z";
                connections.push_back(N("C", {S("OP"), L(curve), L(curveNode), S(axis)}));
            }
        }
    }
    for (size_t i = 0; i < s.materials.size(); ++i) {
        const FbxMaterialSpec& m = s.materials[i];
        objects.push_back(N("Material", {L(3000 + int64_t(i)), Name("Material", m.name), S("")},
                            {N("Version", {I(102)}), N("ShadingModel", {S("phong")}),
                             N("Properties70", {}, {P70("DiffuseColor", "Color", {D(m.diffuse[0]), D(m.diffuse[1]), D(m.diffuse[2])})})}));
        // Any one of the two names or the embedded bytes is enough for a texture; with none of
        // them the material has only its diffuse colour.
        if (m.fileName.empty() && m.relativeFileName.empty() && m.embedded.empty()) continue;
        const int64_t tex = 4000 + int64_t(i), video = 5000 + int64_t(i);
        objects.push_back(N("Texture", {L(tex), Name("Texture", "t" + std::to_string(i)), S("")},
                            {N("Type", {S("TextureVideoClip")}), N("Version", {I(202)}),
                             N("FileName", {S(m.fileName)}), N("RelativeFilename", {S(m.relativeFileName)})}));
        connections.push_back(N("C", {S("OP"), L(tex), L(3000 + int64_t(i)), S("DiffuseColor")}));
        // The Video object exists to carry the embedded bytes and hangs below the texture. Without
        // them the texture has only its file names.
        if (!m.embedded.empty()) {
            objects.push_back(N("Video", {L(video), Name("Video", "v" + std::to_string(i)), S("Clip")},
                                {N("Type", {S("Clip")}), N("FileName", {S(m.fileName)}),
                                 N("RelativeFilename", {S(m.relativeFileName)}), N("Content", {Raw(m.embedded)})}));
            oo(video, tex);
        }
    }
    top.push_back(N("Objects", {}, objects));
    top.push_back(N("Connections", {}, connections));
    return top;
}

}  // namespace

// All encodings are written from the same tree, so a difference between two loads of one spec
// comes from the encoding and not from the content.
std::string WriteFbx(const FbxSpec& s, Encoding e) {
    const std::vector<Node> top = FbxNodes(s);
    if (e == Encoding::Ascii) {
        std::ostringstream o;
        o << "; FBX 7.4.0 project file\n";
        for (const Node& n : top) Ascii(n, 0, o);
        return o.str();
    }
    // The explicit length 23 keeps the zero bytes inside the literal. The version follows at
    // offset 23, so the first record starts at 27.
    std::string out("Kaydara FBX Binary  \x00\x1a\x00", 23);
    FbxPut32(out, 7400);
    for (const Node& n : top) Binary(n, e == Encoding::BinaryDeflated, out);
    // The top-level nodes are closed by the same 13-byte zero record as a list of children.
    out.append(13, '\0');
    return out;
}

// Runs the assimp command line tool and picks the counts and bounds from its report. Fields whose
// line is not found keep the defaults of Peer, also when the tool is not installed, so a
// comparison then runs against those defaults. With raw, -r has assimp skip its post-processing,
// which could otherwise change the counts.
Peer AssimpInfo(const std::string& path, bool raw) {
    Peer peer;
    FILE* p = ::popen(("assimp info '" + path + "'" + (raw ? " -r" : "") + " 2>/dev/null").c_str(), "r");
    if (!p) return peer;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 tests only for a prefix, and substr then drops the label, 6
        // characters here and 11 for "Animations:". stol skips the blanks before the number, but
        // throws if no number follows.
        if (line.rfind("Faces:", 0) == 0) peer.faces = std::stol(line.substr(6));
        if (line.rfind("Bones:", 0) == 0) peer.bones = std::stol(line.substr(6));
        if (line.rfind("Animations:", 0) == 0) peer.animations = std::stol(line.substr(11));
        // Tried on every line: a line that does not start with this text converts nothing and
        // leaves the values as they are.
        std::sscanf(line.c_str(), "Minimum point (%f %f %f)", &peer.min[0], &peer.min[1], &peer.min[2]);
        std::sscanf(line.c_str(), "Maximum point (%f %f %f)", &peer.max[0], &peer.max[1], &peer.max[2]);
    }
    return peer;
}

}  // namespace FbxTest
