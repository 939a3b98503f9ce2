#pragma once

#include "commands/command.h"

// Every command of login_gate_batch, in the order its help lists them;
// each is defined in its own file of this folder.
extern const command new_batch_command;
extern const command add_command;
extern const command grade_command;
extern const command verify_command;
extern const command mapping_command;
extern const command serve_command;
extern const command backup_command;
extern const command restore_command;
extern const command lti_command;

inline const command* const commands[] = {&new_batch_command, &add_command,     &grade_command,
                                          &verify_command,    &mapping_command, &serve_command,
                                          &backup_command,    &restore_command, &lti_command};
