#pragma once

#include "tools/pos_simulator/scenario.h"

#include <vector>

// The tour the simulator plays when no scenario is given: the configuration,
// the store pictures, an order that grows line by line (a box, a removed
// ingredient, a menu, toppings, a deposit, a voucher, bonus points and
// change), payment, the receipt, every language in turn, and last the
// payment on an English display in a euro shop. Picture addresses start with
// {{images}}.
std::vector<ScenarioStep> demoTour();
