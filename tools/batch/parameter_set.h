#pragma once

#include <cstddef>
#include <string>

// One student's parameter set, as the batch folder holds it in NN.json.
struct parameter_set {
    std::string student_id;
    std::string key_table;
    std::size_t key_offset;
    std::size_t password_length;
};

// The number of digits in the set numbers of a batch of `count` sets.
std::size_t set_number_width(std::size_t count);

// Set `number` (from 1) written in `width` digits, as its file and program name it.
std::string set_number(std::size_t number, std::size_t width);

// The file name of set `number` (from 1) in a batch of `count` sets.
std::string set_file_name(std::size_t number, std::size_t count);

// Whether `name` is named as a set's file: a number and .json, nothing else.
bool is_set_file_name(const std::string& name);

// The set as the JSON text of its file.
std::string set_file_text(const parameter_set& set);

// The file name of the zip a student is handed: their program's name
// (login_gate_NN) and their student ID.
std::string bundle_file_name(const std::string& number, const std::string& student_id);
// The folder of the batch that bundling fills with the bundles.
inline constexpr const char* bundles_folder = "bundles";
