// The icon font's sprite slot: every icon is drawn from the app's own table (core/icons), so no sprites are added here.
