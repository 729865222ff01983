# The sign-in callback's own work once the exchange has answered.
folivox_bench(auth_callback SOURCES callback_bench.cpp DEPS folivox_auth folivox_runtime)
