#pragma once

#include "tools/pos_simulator/scenario.h"

#include <vector>

// The tour the simulator plays when no scenario is given: the configuration,
// the store pictures, an order that grows line by line (a box, a removed
// ingredient, a menu, toppings, a deposit, a voucher, bonus points and
// change), payment, the receipt, every language in turn, and last the
// payment in shops with their own currencies: pounds on an English display,
// Swiss francs on a Swiss German one, koruna on a Czech one, and euros on an
// English display in a euro shop. Picture addresses start with {{images}}.
std::vector<ScenarioStep> demoTour();
