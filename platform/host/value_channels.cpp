// The single-value kinds: Value, Text, Matrix, Vector and MatrixOperator.

#include "platform/host/host_json.h"
#include "platform/host/vexmoor.h"

using vexmoor_detail::DumpText;
using vexmoor_detail::MatrixJson;
using vexmoor_detail::StableNumber;

void ValueChannel::SetValue(float value) {
    Journal("SetValue");
    value_ = value;
}

std::string ValueChannel::StateJson() const { return DumpText(nlohmann::json{{"value", StableNumber(value_)}}); }

void TextChannel::SetText(const char* text) {
    Journal("SetText");
    hasText_ = text != nullptr;
    text_ = hasText_ ? text : "";
}

std::string TextChannel::StateJson() const {
    nlohmann::json state;
    state["text"] = hasText_ ? nlohmann::json(text_) : nlohmann::json(nullptr);
    return DumpText(state);
}

void MatrixChannel::SetMatrix(D3DXMATRIX matrix) {
    Journal("SetMatrix");
    matrix_ = matrix;
}

std::string MatrixChannel::StateJson() const { return DumpText(nlohmann::json{{"matrix", MatrixJson(matrix_)}}); }

void VectorChannel::SetVector(float x, float y, float z) {
    Journal("SetVector");
    vector_ = {x, y, z};
}

std::string VectorChannel::StateJson() const {
    const float xyz[3] = {vector_.x, vector_.y, vector_.z};
    return DumpText(nlohmann::json{{"vector", vexmoor_detail::FloatsJson(xyz, 3)}});
}

void MatrixOperatorChannel::SetOperation(int operation) {
    Journal("SetOperation");
    operation_ = operation;
}

std::string MatrixOperatorChannel::StateJson() const { return DumpText(nlohmann::json{{"operation", operation_}}); }
