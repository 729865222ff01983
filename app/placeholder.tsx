// Stands in for a page that a later subsystem builds.
export function RoutePlaceholder({ name }: { name: string }) {
  return <main data-testid={`route-${name}`}>{name}</main>;
}
