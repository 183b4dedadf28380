import { beforeEach, describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge } from '../../test/mockBridge';
import { useProfileGrouping } from './grouping';

beforeEach(() => useProfileGrouping.setState({ criterion: 'none' }));

describe('profile grouping preference', () => {
  it.each([
    [{ profile_grouping_criterion: 'group' }, 'group'],
    [{ profile_grouping_criterion: null }, 'none'],
    [{ profile_grouping_criterion: '' }, 'none'],
    [{}, 'none'],
  ])('the configuration %j reads as %s', async (config, expected) => {
    useProfileGrouping.setState({ criterion: 'stale' });
    createMockBridge().answer('get_launcher_config', config).install();
    await useProfileGrouping.getState().load();
    expect(useProfileGrouping.getState().criterion).toBe(expected);
  });

  it('an unreadable configuration reads as none', async () => {
    useProfileGrouping.setState({ criterion: 'group' });
    createMockBridge().fail('get_launcher_config', { message: 'Other error: no state' }).install();
    await useProfileGrouping.getState().load();
    expect(useProfileGrouping.getState().criterion).toBe('none');
  });

  it('a choice changes only its field of the whole configuration; none is stored as null', async () => {
    const mock = createMockBridge()
      .answer('get_launcher_config', { concurrent_downloads: 7, profile_grouping_criterion: 'group' })
      .answer('set_launcher_config', (args: Record<string, unknown>) => args.config)
      .install();
    await useProfileGrouping.getState().setCriterion('none');
    await useProfileGrouping.getState().setCriterion('loader');
    expect(mock.callsOf('set_launcher_config').map((c) => c.args.config)).toEqual([
      { concurrent_downloads: 7, profile_grouping_criterion: null },
      { concurrent_downloads: 7, profile_grouping_criterion: 'loader' },
    ]);
    expect(useProfileGrouping.getState().criterion).toBe('loader');
  });

  it('a failed save says so', async () => {
    createMockBridge()
      .answer('get_launcher_config', {})
      .fail('set_launcher_config', { message: 'IO error: disk full' })
      .install();
    render(<GlobalToaster />);
    await useProfileGrouping.getState().setCriterion('group');
    expect(await screen.findByText('Failed to save grouping preference.')).toBeInTheDocument();
  });
});
