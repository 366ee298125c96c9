// Lights and cameras: <library_lights> and <library_cameras> with the tool extras that carry an
// outer cone angle or a target node.

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/fcollada/fcd_load_context.h"
#include "platform/fcollada/fcd_stages.h"

namespace {

constexpr double kDegreesPerRadian = 57.295779513082320876;
// Deep enough for any exporter's technique layout, shallow enough that a hostile file cannot hurt.
constexpr int kMaxToolDepth = 8;

pugi::xml_node FindDescendant(pugi::xml_node parent, const char* name, int depth) {
    if (depth > kMaxToolDepth) return {};
    for (pugi::xml_node child : parent.children()) {
        if (child.type() != pugi::node_element) continue;
        if (std::strcmp(child.name(), name) == 0) return child;
        if (pugi::xml_node found = FindDescendant(child, name, depth + 1)) return found;
    }
    return {};
}

// A parameter of the entity's tool techniques: <technique> children of the entity (and of
// `inner`, e.g. <optics>) and of their <extra> elements; technique_common is not a tool's.
pugi::xml_node FindToolParameter(pugi::xml_node entity, pugi::xml_node inner, const char* name) {
    for (pugi::xml_node holder : {entity, inner}) {
        if (!holder) continue;
        for (pugi::xml_node child : holder.children()) {
            if (std::strcmp(child.name(), "technique") == 0) {
                if (pugi::xml_node found = FindDescendant(child, name, 0)) return found;
            } else if (std::strcmp(child.name(), "extra") == 0) {
                for (pugi::xml_node technique : child.children("technique")) {
                    if (pugi::xml_node found = FindDescendant(technique, name, 0)) return found;
                }
            }
        }
    }
    return {};
}

// The first number of a child element's text; `fallback` when the child is missing or not a number.
float ChildFloat(const LoadContext& context, pugi::xml_node parent, const char* name, float fallback,
                 bool* present = nullptr) {
    pugi::xml_node child = parent.child(name);
    std::vector<float> values;
    const bool ok = child && context.ReadFloatList(child, child.child_value(), values) && !values.empty() &&
                    std::isfinite(values[0]);
    if (present != nullptr) *present = ok;
    return ok ? values[0] : fallback;
}

std::string TargetUriOf(pugi::xml_node entity, pugi::xml_node inner) {
    pugi::xml_node target = FindToolParameter(entity, inner, "target");
    if (!target) return {};
    std::string uri = target.child_value();
    const size_t first = uri.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = uri.find_last_not_of(" \t\r\n");
    return uri.substr(first, last - first + 1);
}

bool ReadLight(const LoadContext& context, pugi::xml_node element, FCDLight& light) {
    pugi::xml_node common = element.child("technique_common");
    pugi::xml_node kind;
    for (pugi::xml_node child : common.children()) {
        if (child.type() == pugi::node_element) {
            kind = child;
            break;
        }
    }
    const char* kindName = kind.name();
    if (std::strcmp(kindName, "ambient") == 0) {
        light.lightType = FCDLight::AMBIENT;
    } else if (std::strcmp(kindName, "directional") == 0) {
        light.lightType = FCDLight::DIRECTIONAL;
    } else if (std::strcmp(kindName, "point") == 0) {
        light.lightType = FCDLight::POINT;
    } else if (std::strcmp(kindName, "spot") == 0) {
        light.lightType = FCDLight::SPOT;
    } else {
        context.Report(element,
                       "light \"" + light.daeId + "\" has no ambient, directional, point or spot technique; skipped");
        return false;
    }

    std::vector<float> color;
    context.ReadFloatList(kind.child("color"), kind.child("color").child_value(), color);
    if (color.size() >= 3 && std::isfinite(color[0]) && std::isfinite(color[1]) && std::isfinite(color[2])) {
        light.color = FMVector3{color[0], color[1], color[2]};
    } else if (kind.child("color")) {
        context.Report(kind, "light color does not hold three numbers");
    }
    light.constantAttenuation = ChildFloat(context, kind, "constant_attenuation", 1.0f);
    light.linearAttenuation = ChildFloat(context, kind, "linear_attenuation", 0.0f);
    light.quadraticAttenuation = ChildFloat(context, kind, "quadratic_attenuation", 0.0f);
    light.fallOffAngle = ChildFloat(context, kind, "falloff_angle", 180.0f);
    light.fallOffExponent = ChildFloat(context, kind, "falloff_exponent", 0.0f);

    bool hasOuter = false;
    pugi::xml_node outer = FindToolParameter(element, {}, "outer_cone");
    if (outer) {
        std::vector<float> values;
        hasOuter =
            context.ReadFloatList(outer, outer.child_value(), values) && !values.empty() && std::isfinite(values[0]);
        if (hasOuter) light.outerAngle = values[0];
    }
    if (!hasOuter) light.outerAngle = light.fallOffAngle;
    light.targetUri = TargetUriOf(element, {});
    return true;
}

bool ReadCamera(const LoadContext& context, pugi::xml_node element, FCDCamera& camera) {
    pugi::xml_node optics = element.child("optics");
    pugi::xml_node common = optics.child("technique_common");
    camera.targetUri = TargetUriOf(element, optics);

    if (pugi::xml_node ortho = common.child("orthographic")) {
        camera.projectionType = FCDCamera::ORTHOGRAPHIC;
        camera.nearZ = ChildFloat(context, ortho, "znear", camera.nearZ);
        camera.farZ = ChildFloat(context, ortho, "zfar", camera.farZ);
        camera.aspectRatio = ChildFloat(context, ortho, "aspect_ratio", camera.aspectRatio);
        // Magnifications are no angles: keep the default views, which every consumer can divide by.
        return true;
    }
    pugi::xml_node perspective = common.child("perspective");
    if (!perspective) {
        context.Report(element,
                       "camera \"" + camera.daeId + "\" has neither perspective nor orthographic optics; skipped");
        return false;
    }
    camera.projectionType = FCDCamera::PERSPECTIVE;
    bool hasAspect = false;
    const float xfov = ChildFloat(context, perspective, "xfov", 0.0f, &camera.hasFovX);
    const float yfov = ChildFloat(context, perspective, "yfov", 0.0f, &camera.hasFovY);
    const float aspect = ChildFloat(context, perspective, "aspect_ratio", 0.0f, &hasAspect);
    camera.nearZ = ChildFloat(context, perspective, "znear", camera.nearZ);
    camera.farZ = ChildFloat(context, perspective, "zfar", camera.farZ);

    const auto halfTan = [](float degrees) { return std::tan(degrees / kDegreesPerRadian / 2.0); };
    const auto fromHalfTan = [](double t) { return static_cast<float>(2.0 * std::atan(t) * kDegreesPerRadian); };
    if (camera.hasFovX) camera.fovX = xfov;
    if (camera.hasFovY) camera.fovY = yfov;
    if (hasAspect && aspect > 0.0f) camera.aspectRatio = aspect;

    if (camera.hasFovX && camera.hasFovY) {
        if (!hasAspect && halfTan(yfov) != 0.0) camera.aspectRatio = static_cast<float>(halfTan(xfov) / halfTan(yfov));
    } else if (camera.hasFovX) {
        if (hasAspect && aspect > 0.0f) camera.fovY = fromHalfTan(halfTan(xfov) / aspect);
    } else if (camera.hasFovY) {
        // Without an aspect ratio the vertical view stands for the horizontal one.
        camera.fovX = hasAspect && aspect > 0.0f ? fromHalfTan(halfTan(yfov) * aspect) : yfov;
    } else {
        context.Report(perspective, "perspective camera \"" + camera.daeId + "\" has neither xfov nor yfov");
    }
    return true;
}

template <class Entity>
std::unique_ptr<Entity> NewEntity(pugi::xml_node element) {
    auto entity = std::make_unique<Entity>();
    fcd::ReadIdAndName(element, *entity);
    ParseExtra(element, entity->extra);
    return entity;
}

}  // namespace

namespace fcd {

void LoadLightLibrary(LoadContext& context) {
    for (pugi::xml_node library : context.root.children("library_lights")) {
        for (pugi::xml_node element : library.children("light")) {
            auto light = NewEntity<FCDLight>(element);
            // An empty element must not take the id of a complete one further on.
            if (ReadLight(context, element, *light)) context.document->lights.Add(std::move(light));
        }
    }
}

void LoadCameraLibrary(LoadContext& context) {
    for (pugi::xml_node library : context.root.children("library_cameras")) {
        for (pugi::xml_node element : library.children("camera")) {
            auto camera = NewEntity<FCDCamera>(element);
            if (ReadCamera(context, element, *camera)) context.document->cameras.Add(std::move(camera));
        }
    }
}

}  // namespace fcd
