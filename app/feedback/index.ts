// The feedback drawer and the sidebar entry with its unread badge.
export { FeedbackDrawer, type FeedbackDrawerProps } from './FeedbackDrawer.tsx';
export { FeedbackEntry, useFeedbackUnread, type FeedbackEntryProps } from './FeedbackEntry.tsx';
