# Loading and storing one profile's sealed credentials.
folivox_bench(auth SOURCES credential_bench.cpp DEPS folivox_auth)
